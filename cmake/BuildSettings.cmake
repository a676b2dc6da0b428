# Build settings: fixed when the program is built, compiled into a generated header.
# The application reads no environment variable, file or option to change them.
set(APP_IDENTIFIER "com.orvix.desktop" CACHE STRING "Application identifier (reverse-domain name)")
set(SERVICE_BASE_URL "http://127.0.0.1:8787" CACHE STRING "Scheme and host of the product web service, no trailing /")
set(FFMPEG_DOWNLOAD_BASE_URL "http://127.0.0.1:8787" CACHE STRING "Scheme and host of the FFmpeg archive site")
set(FFMPEG_ZIP_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "SHA-256 of the ffmpeg archive (64 hex digits)")
set(FFPROBE_ZIP_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "SHA-256 of the ffprobe archive (64 hex digits)")
set(KLING_API_BASE "https://api.klingai.com" CACHE STRING "Scheme and host of the Kling API")
set(FAL_QUEUE_BASE "https://queue.fal.run" CACHE STRING "Scheme and host of the fal queue API")
set(UPDATE_PUBKEY "" CACHE STRING "Base64 text of the minisign public-key file that signs releases")
set(MAKER_SITE_URL "https://orvix.app" CACHE STRING "The maker's web site")
set(SUPPORT_EMAIL "support@orvix.app" CACHE STRING "Support e-mail address")

# A build without a release key makes a development key pair of its own, once per build folder
# (release-key/orvix.pub and orvix.key), so updates can be signed and verified end to end with no
# secret in the repository. A release build passes -DUPDATE_PUBKEY=<base64 of its .pub file>.
if(UPDATE_PUBKEY STREQUAL "")
  set(ORVIX_RELEASE_KEY_DIR "${CMAKE_BINARY_DIR}/release-key")
  if(NOT EXISTS "${ORVIX_RELEASE_KEY_DIR}/orvix.pub")
    find_program(ORVIX_MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY "${ORVIX_RELEASE_KEY_DIR}")
    execute_process(COMMAND "${ORVIX_MINISIGN}" -G -W -f -p orvix.pub -s orvix.key
                    WORKING_DIRECTORY "${ORVIX_RELEASE_KEY_DIR}" INPUT_FILE /dev/null
                    RESULT_VARIABLE key_result OUTPUT_QUIET ERROR_VARIABLE key_error)
    if(NOT key_result EQUAL 0)
      message(FATAL_ERROR "could not make a development update key: ${key_error}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 orvix.pub WORKING_DIRECTORY "${ORVIX_RELEASE_KEY_DIR}"
                  OUTPUT_VARIABLE UPDATE_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

set(ORVIX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/config/build_settings.hpp.in"
               "${ORVIX_GENERATED_DIR}/orvix/build_settings.hpp" @ONLY)
