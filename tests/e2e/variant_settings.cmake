# Writes the build-settings header of a test-only variant of the application: the build's own
# header with some values replaced. Run with cmake -P:
#   -DSETTINGS=<build's header> -DOUTPUT=<variant header>
#   -DVERSION=X.Y.Z                              the variant's version, or
#   -DFFMPEG=<program> -DFFPROBE=<program> -DDOWNLOADS=<folder>
#                                                archives of the two programs for the first-use
#                                                install, whose digests the variant carries
cmake_minimum_required(VERSION 3.25)
file(READ "${SETTINGS}" header)

function(replace_value name value)
  string(REGEX REPLACE "${name} = \"[^\"]*\"" "${name} = \"${value}\"" header "${header}")
  set(header "${header}" PARENT_SCOPE)
endfunction()

if(DEFINED VERSION)
  replace_value(VERSION "${VERSION}")
endif()

if(DEFINED DOWNLOADS)
  # The archives hold copies with a fixed time and mode, so the same programs always pack to the
  # same bytes and the variant is rebuilt only when they change.
  set(stage "${DOWNLOADS}/stage")
  file(REMOVE_RECURSE "${stage}")
  file(MAKE_DIRECTORY "${stage}")
  foreach(program IN ITEMS ffmpeg ffprobe)
    string(TOUPPER "${program}" key)
    file(COPY_FILE "${${key}}" "${stage}/${program}")
    file(CHMOD "${stage}/${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
    execute_process(COMMAND touch -d "2020-01-01 00:00:00 UTC" "${stage}/${program}" COMMAND_ERROR_IS_FATAL ANY)
    set(archive "${DOWNLOADS}/${program}7intel.zip")
    file(REMOVE "${archive}")
    execute_process(COMMAND zip -q -X -j "${archive}" "${stage}/${program}" COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 "${archive}" digest)
    replace_value("${key}_ZIP_SHA256" "${digest}")
  endforeach()
  file(REMOVE_RECURSE "${stage}")
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${header}" @ONLY)
