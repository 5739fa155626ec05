# What `cmake --install` and the Debian package put where: the tools, their
# manual pages, the documentation, the bash completion and, when it was built
# beforehand, the Windows package.
include(GNUInstallDirs)

set(TQ_WINDOWS_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/build/windows-x86/package" CACHE PATH
    "The built Windows package (tqchgr.sys, tqchgr.inf, and tqchanger.exe, tqmtx.exe when built) to install with the tools when it is there")

set(tq_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(tq_completion ${PROJECT_SOURCE_DIR}/cli/completion.bash)

install(TARGETS tqchanger tqmtx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/tqchanger.1 docs/tqmtx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads the file named after the command being completed.
install(FILES ${tq_completion} DESTINATION ${tq_completions} RENAME tqchanger)
install(FILES ${tq_completion} DESTINATION ${tq_completions} RENAME tqmtx)

file(GLOB tq_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${tq_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(EXISTS ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.sys)
  message(STATUS "Installing the Windows package from ${TQ_WINDOWS_PACKAGE_DIR}")
  install(FILES ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.sys ${TQ_WINDOWS_PACKAGE_DIR}/tqchgr.inf docs/windows.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tqchanger/windows)
  # The Windows tools, when the package holds them: data here, never run on this machine.
  file(GLOB tq_windows_tools ${TQ_WINDOWS_PACKAGE_DIR}/tqchanger.exe ${TQ_WINDOWS_PACKAGE_DIR}/tqmtx.exe)
  if(tq_windows_tools)
    install(FILES ${tq_windows_tools} DESTINATION ${CMAKE_INSTALL_DATADIR}/tqchanger/windows)
  endif()
else()
  message(STATUS "No Windows package in ${TQ_WINDOWS_PACKAGE_DIR}: installing the Linux tools alone")
endif()
