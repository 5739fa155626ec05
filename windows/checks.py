# SPDX-License-Identifier: Apache-2.0
"""The loop the windows/ checks share: each check answers None when it holds,
or what is wrong; every one prints an ok or FAIL line, and the last line
counts them ("N passed, N failed")."""


def run_checks(checks, subjects):
    """Runs every check on every subject and answers the exit status.

    A subject is a pair (label, arguments): the check is called with the
    arguments, and its lines are headed by the label ("tqchanger.exe: ...")
    unless the label is None.
    """
    failed = 0
    for label, arguments in subjects:
        heading = "" if label is None else f"{label}: "
        for check in checks:
            name = check.__name__.removeprefix("check_")
            problem = check(*arguments)
            if problem is None:
                print(f"ok    {heading}{name}")
            else:
                failed += 1
                print(f"FAIL  {heading}{name}: {problem}")
    print(f"{len(checks) * len(subjects) - failed} passed, {failed} failed")
    return 1 if failed else 0
