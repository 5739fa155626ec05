# SPDX-License-Identifier: Apache-2.0
# cmake -DFROM=DIR -DTO=DIR -P package_tools.cmake: copies the tools built in
# FROM into the package TO, both or neither, and removes copies whose
# originals are gone.
set(tools tqchanger.exe tqmtx.exe)
set(built TRUE)
foreach(tool ${tools})
  if(NOT EXISTS ${FROM}/${tool})
    set(built FALSE)
  endif()
endforeach()
foreach(tool ${tools})
  if(built)
    file(COPY_FILE ${FROM}/${tool} ${TO}/${tool} ONLY_IF_DIFFERENT)
  else()
    file(REMOVE ${TO}/${tool})
  endif()
endforeach()
if(NOT built)
  message(STATUS "No tools in ${FROM}: the package holds the driver alone")
endif()
