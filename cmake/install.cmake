# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` and the Debian package put where: the tools, their
# manual pages, the documentation with the copyright file and the changelogs,
# the bash completion and, when it was built beforehand, the Windows package.
include(GNUInstallDirs)

set(TQ_WINDOWS_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/build/windows-x86/package" CACHE PATH
    "The built Windows package (tqchgr.sys, tqchgr.inf, README.txt, windows.md; tqchanger.exe, tqmtx.exe when built) to install if built")

find_program(TQ_GZIP gzip REQUIRED)

# Made at build time for installing: the manual pages and changelogs
# compressed as Debian wants them (-n: no name or time stamp, so the bytes
# follow the text alone), and the README with its links pointing at the
# installed files.
set(tq_staged ${CMAKE_BINARY_DIR}/install)
set(tq_compressed_from docs/tqchanger.1 docs/tqmtx.1 CHANGELOG.md packaging/changelog.Debian)
set(tq_compressed_as tqchanger.1 tqmtx.1 changelog changelog.Debian)
set(tq_staged_files ${tq_staged}/README.md)
foreach(from as IN ZIP_LISTS tq_compressed_from tq_compressed_as)
  add_custom_command(OUTPUT ${tq_staged}/${as}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${from} ${tq_staged}/${as}
    COMMAND ${TQ_GZIP} -n -9 -f ${tq_staged}/${as}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from}
    COMMENT "Compressing ${from} for installing")
  list(APPEND tq_staged_files ${tq_staged}/${as}.gz)
endforeach()
add_custom_command(OUTPUT ${tq_staged}/README.md
  COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_SOURCE_DIR}/README.md -DTO=${tq_staged}/README.md
          -P ${PROJECT_SOURCE_DIR}/cmake/installed_readme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/installed_readme.cmake
  COMMENT "Pointing the README's links at the installed documentation")
add_custom_target(tq_install_files ALL DEPENDS ${tq_staged_files})

set(tq_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(tq_completion ${PROJECT_SOURCE_DIR}/cli/completion.bash)

install(TARGETS tqchanger tqmtx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripping (cpack, cmake --install --strip) leaves the .comment section: the
# compilers' version strings of every object linked in, of no use to anyone
# running the tools.
install(CODE "
  foreach(tool $<TARGET_FILE_NAME:tqchanger> $<TARGET_FILE_NAME:tqmtx>)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${tool}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
install(FILES ${tq_staged}/tqchanger.1.gz ${tq_staged}/tqmtx.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads the file named after the command being completed.
install(FILES ${tq_completion} DESTINATION ${tq_completions} RENAME tqchanger)
install(FILES ${tq_completion} DESTINATION ${tq_completions} RENAME tqmtx)

# The documentation, once and all in one folder.
file(GLOB tq_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${tq_staged}/README.md ${tq_docs} docs/map-example.svg packaging/copyright
              ${tq_staged}/changelog.gz ${tq_staged}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(EXISTS ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.sys)
  message(STATUS "Installing the Windows package from ${TQ_WINDOWS_PACKAGE_DIR}")
  # The folder as it is copied to a Windows machine, with the administrator's
  # guide in it: a Windows machine has no /usr/share/doc.
  install(FILES ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.sys ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.inf
                ${TQ_WINDOWS_PACKAGE_DIR}/README.txt ${TQ_WINDOWS_PACKAGE_DIR}/windows.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tqchanger/windows)
  # The Windows tools, when the package holds them: data here, never run on this machine.
  file(GLOB tq_windows_tools ${TQ_WINDOWS_PACKAGE_DIR}/tqchanger.exe ${TQ_WINDOWS_PACKAGE_DIR}/tqmtx.exe)
  set(tq_overrides packaging/windows.lintian-overrides)
  if(tq_windows_tools)
    install(FILES ${tq_windows_tools} DESTINATION ${CMAKE_INSTALL_DATADIR}/tqchanger/windows)
    list(APPEND tq_overrides packaging/windows-tools.lintian-overrides)
  endif()
  # lintian's reasons to accept what the Windows package brings, each tag it
  # raises and no more.
  set(tq_override_text "")
  foreach(part ${tq_overrides})
    file(READ ${part} text)
    string(APPEND tq_override_text "${text}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tq_overrides})
  file(CONFIGURE OUTPUT ${tq_staged}/lintian-overrides CONTENT "${tq_override_text}" @ONLY)
  install(FILES ${tq_staged}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME tqchanger)
else()
  message(STATUS "No Windows package in ${TQ_WINDOWS_PACKAGE_DIR}: installing the Linux tools alone")
endif()
