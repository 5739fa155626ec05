# SPDX-License-Identifier: Apache-2.0
# What each area's target offers the targets that use it: its own headers,
# named by their folder from the root ("host/pool.h"), and nothing else. The
# root itself is on the include path of the tests, benchmarks and fuzzers
# alone, so that elsewhere a header of a folder whose target is not used does
# not compile, and a bare name ("mcd.h") finds nothing.
#
#   tq_export_headers(TARGET INTERFACE|PUBLIC PATH...)
#
# Each PATH, from the root, is a folder (every header directly in it; a
# subfolder is a PATH of its own) or one header. Links to them are made in a
# folder of the build tree that is the target's alone, and that folder goes on
# the include path.
function(tq_export_headers target scope)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(path IN LISTS ARGN)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${path})
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${path}/*.h)
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/${path})
      set(headers ${path})
    else()
      message(FATAL_ERROR "tq_export_headers(${target}): no ${path} in the source tree")
    endif()
    foreach(header IN LISTS headers)
      get_filename_component(folder ${root}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
