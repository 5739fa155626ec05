# SPDX-License-Identifier: Apache-2.0
# cmake -DFROM=README.md -DTO=FILE -P installed_readme.cmake: the README as it
# is installed, beside the documentation in one folder, its links and paths
# pointing at what is installed there: docs/NAME.md and docs/NAME.svg lie
# beside it, docs/NAME.1 is the manual page NAME(1), LICENSE is the package's
# copyright file and CHANGELOG.md its changelog.gz.
file(READ ${FROM} text)
string(REGEX REPLACE "docs/([A-Za-z0-9_-]+\\.(md|svg))" "\\1" text "${text}")
string(REGEX REPLACE "docs/([A-Za-z0-9_-]+)\\.1" "\\1(1)" text "${text}")
string(REGEX REPLACE "\\(LICENSE\\)" "(copyright)" text "${text}")
string(REGEX REPLACE "`LICENSE`" "`copyright`" text "${text}")
string(REGEX REPLACE "CHANGELOG\\.md" "changelog.gz" text "${text}")
file(WRITE ${TO} "${text}")
