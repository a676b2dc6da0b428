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

set(ORVIX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/config/build_settings.hpp.in"
               "${ORVIX_GENERATED_DIR}/orvix/build_settings.hpp" @ONLY)
