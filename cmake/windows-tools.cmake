# SPDX-License-Identifier: Apache-2.0
# The header-only libraries of the tools (CLI11, nlohmann-json) for the
# Windows build. Debian installs them under /usr/include, beside glibc's
# headers, which must not reach the cross compiler: their directories are
# copied into the build tree and offered from there under the usual target
# names.
set(tq_third_party ${CMAKE_BINARY_DIR}/third-party/include)
foreach(header CLI/CLI.hpp nlohmann/json.hpp)
  get_filename_component(name ${header} NAME_WE)
  find_path(tq_${name}_include ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT tq_${name}_include)
    message(FATAL_ERROR "${header} not found under /usr/include: install libcli11-dev and nlohmann-json3-dev")
  endif()
  get_filename_component(directory ${header} DIRECTORY)
  file(COPY ${tq_${name}_include}/${directory} DESTINATION ${tq_third_party})
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
  # SYSTEM, as find_package would make them: their warnings are not ours.
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tq_third_party}
                        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${tq_third_party})
endforeach()

# A console program on its own: the C and C++ run-time libraries and the
# threads linked in, so that it imports system DLLs alone. A release build is
# stripped: no debugger on the user's machine reads MinGW's symbols.
add_link_options(-static -mconsole $<$<CONFIG:Release>:-s>)
