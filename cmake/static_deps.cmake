# Imported shared libraries swapped for the static archives installed beside them.
#
# Packages export their CMake targets for the shared libraries only; a wheel wants the
# archive where there is one (Debian builds them position-independent), so that the
# extension carries the code it calls and nothing else. Every imported target reached
# from the given ones is visited once; the ones without an archive stay shared.

function(_pelorix_link_archive target)
  get_property(seen GLOBAL PROPERTY _PELORIX_ARCHIVE_SEEN)
  if(NOT TARGET ${target} OR ${target} IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _PELORIX_ARCHIVE_SEEN ${target})
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(imported AND type STREQUAL "SHARED_LIBRARY")
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
                     IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_NOCONFIG)
      get_target_property(location ${target} ${property})
      if(location)
        string(REGEX REPLACE "\\.so(\\.[0-9.]+)?$" ".a" archive "${location}")
        if(EXISTS "${archive}")
          set_target_properties(${target} PROPERTIES ${property} "${archive}")
        endif()
      endif()
    endforeach()
  endif()
  get_target_property(dependencies ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dependency IN LISTS dependencies)
    _pelorix_link_archive(${dependency})
  endforeach()
endfunction()

function(pelorix_link_archives)
  foreach(target IN LISTS ARGN)
    _pelorix_link_archive(${target})
  endforeach()
endfunction()
