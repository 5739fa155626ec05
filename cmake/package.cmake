# SPDX-License-Identifier: Apache-2.0
# The Debian package of the installed files (`cpack -G DEB` in the build tree,
# or `cpack --preset deb`). Its dependencies are read from the binaries by
# dpkg-shlibdeps (package dpkg-dev), which needs `file` to find them.
set(TQ_PACKAGE_MAINTAINER "tqchanger developers <tqchanger@example.org>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tqchanger)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tape library changer tools built on a SCSI medium-changer driver")
# Lines of the extended description as dpkg shows them: under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
tqchanger drives SCSI tape libraries (medium changers) with the
tqchanger medium-changer driver, loaded into a user-mode stand-in for its
class driver: the inventory, moving and exchanging media, the
import/export element, the self-test. It reaches libraries over iSCSI or a
SCSI generic node (/dev/sgN), or an embedded simulated library for trying
it out. tqmtx offers the same operations with mtx's command line and output,
for the changer scripts of backup software.]])
# A line of one dot parts paragraphs.
if(EXISTS ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.sys)
  set(tq_tools "")
  if(tq_windows_tools)
    set(tq_tools "and the Windows builds of both tools\n")
  endif()
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n.\n"
    "The package also carries, to copy to a Windows machine, the driver itself\n"
    "for 32-bit Windows (a kernel miniclass driver) with its INF\n"
    "${tq_tools}in /usr/share/tqchanger/windows.")
endif()
# The package's own revision: the changelog.Debian entry of the version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
include(CPack)
