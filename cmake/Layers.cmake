# The native code is built as layers, one static library each. A layer's sources see only the
# headers of their own layer and of the layers it links: every layer has an include root of its
# own under <build>/include/<library>/, holding links to its headers under their usual names
# ("util/digest.hpp"), and nothing puts src/ itself on an include path. An include across the
# layering therefore names a file that no include path holds, and the build stops there.
set(ORVIX_INCLUDE_ROOTS "${CMAKE_BINARY_DIR}/include")

# orvix_layer(<library> [FOLDERS <folder>...] [HEADERS <top-level header>...] [SOURCES <file>...]
#             [EXCLUDE <file>...])
# makes the library from the sources of FOLDERS and their platform folders (src/<folder>/*.cpp and
# src/<folder>/linux/*.cpp) and SOURCES but not EXCLUDE, and its include root from the headers of
# those folders and the HEADERS at the top of src/. NO_PLATFORM_FOLDER leaves src/<folder>/linux
# out, for a folder whose platform part is a layer of its own.
function(orvix_layer library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PLATFORM_FOLDER" "" "FOLDERS;HEADERS;SOURCES;EXCLUDE")
  set(source_root "${PROJECT_SOURCE_DIR}/src")
  set(root "${ORVIX_INCLUDE_ROOTS}/${library}")
  # Made afresh at every configure, so that a header moved away is gone from the root as well.
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  set(sources ${arg_SOURCES})
  set(folders "")
  foreach(folder IN LISTS arg_FOLDERS)
    list(APPEND folders "${folder}")
    if(NOT arg_NO_PLATFORM_FOLDER)
      list(APPEND folders "${folder}/linux")
    endif()
  endforeach()
  foreach(folder IN LISTS folders)
    file(GLOB headers CONFIGURE_DEPENDS "${source_root}/${folder}/*.hpp")
    file(GLOB folder_sources CONFIGURE_DEPENDS "${source_root}/${folder}/*.cpp")
    list(APPEND sources ${folder_sources})
    if(headers)
      file(MAKE_DIRECTORY "${root}/${folder}")
    endif()
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME)
      file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
    endforeach()
  endforeach()
  foreach(header IN LISTS arg_HEADERS)
    file(CREATE_LINK "${source_root}/${header}" "${root}/${header}" SYMBOLIC)
  endforeach()
  if(arg_EXCLUDE)
    list(REMOVE_ITEM sources ${arg_EXCLUDE})
  endif()
  add_library(${library} STATIC ${sources})
  target_include_directories(${library} PUBLIC "${root}")
endfunction()
