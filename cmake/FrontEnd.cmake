# The page: built by its own tool chain when its sources are here (npm, skipped when ui/dist
# already holds these sources built with these settings), then compressed with Brotli into a
# generated table that the shell serves from.
# Sets ORVIX_FRONT_END_TABLE and the target orvix_embed_page.
find_program(BROTLI_PROGRAM brotli REQUIRED)
find_program(OPENSSL_PROGRAM openssl)
find_program(NPM_PROGRAM npm)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

option(ORVIX_BUILD_UI "Build ui/ with npm before embedding it" ON)
set(ORVIX_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(ORVIX_UI_DIST "${ORVIX_UI_DIR}/dist")
set(ORVIX_EMBED_DEPENDS "")
if(ORVIX_BUILD_UI AND EXISTS "${ORVIX_UI_DIR}/package.json" AND NPM_PROGRAM)
  file(GLOB_RECURSE ORVIX_UI_SOURCES CONFIGURE_DEPENDS "${ORVIX_UI_DIR}/src/*" "${ORVIX_UI_DIR}/public/*")
  set(ORVIX_UI_INPUTS ${ORVIX_UI_SOURCES})
  foreach(name package.json package-lock.json index.html vite.config.ts tsconfig.json tailwind.config.js
               tailwind.config.ts postcss.config.js)
    if(EXISTS "${ORVIX_UI_DIR}/${name}")
      list(APPEND ORVIX_UI_INPUTS "${ORVIX_UI_DIR}/${name}")
    endif()
  endforeach()
  # The page takes three build settings; a change of any of them must rebuild it.
  set(ORVIX_UI_SETTINGS "${CMAKE_CURRENT_BINARY_DIR}/ui-settings.txt")
  file(CONFIGURE OUTPUT "${ORVIX_UI_SETTINGS}"
       CONTENT "${SERVICE_BASE_URL}\n${MAKER_SITE_URL}\n${SUPPORT_EMAIL}\n")
  set(ORVIX_UI_INPUTS_FILE "${CMAKE_CURRENT_BINARY_DIR}/ui-inputs.txt")
  list(JOIN ORVIX_UI_INPUTS "\n" ORVIX_UI_INPUT_LINES)
  file(CONFIGURE OUTPUT "${ORVIX_UI_INPUTS_FILE}" CONTENT "${ORVIX_UI_INPUT_LINES}\n")
  list(APPEND ORVIX_UI_INPUTS "${ORVIX_UI_SETTINGS}")
  set(ORVIX_UI_STAMP "${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp")
  add_custom_command(OUTPUT "${ORVIX_UI_STAMP}"
    COMMAND "${CMAKE_COMMAND}" "-DUI_DIR=${ORVIX_UI_DIR}" "-DNPM=${NPM_PROGRAM}"
            "-DINPUTS_FILE=${ORVIX_UI_INPUTS_FILE}" "-DSERVICE_BASE_URL=${SERVICE_BASE_URL}"
            "-DMAKER_SITE_URL=${MAKER_SITE_URL}" "-DSUPPORT_EMAIL=${SUPPORT_EMAIL}"
            -P "${PROJECT_SOURCE_DIR}/cmake/BuildPage.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${ORVIX_UI_STAMP}"
    DEPENDS ${ORVIX_UI_INPUTS} "${PROJECT_SOURCE_DIR}/cmake/BuildPage.cmake"
    COMMENT "Building the page (ui/)"
    VERBATIM)
  add_custom_target(orvix_ui DEPENDS "${ORVIX_UI_STAMP}")
  set(ORVIX_EMBED_DEPENDS orvix_ui)
  set(ORVIX_PAGE_DIR "${ORVIX_UI_DIST}")
elseif(EXISTS "${ORVIX_UI_DIST}/index.html")
  set(ORVIX_PAGE_DIR "${ORVIX_UI_DIST}")
else()
  set(ORVIX_PAGE_DIR "${PROJECT_SOURCE_DIR}/cmake/placeholder_page")
endif()

set(ORVIX_FRONT_END_TABLE "${ORVIX_GENERATED_DIR}/orvix/front_end_table.cpp")
# Always runs; the script itself does nothing when its inputs have not changed.
add_custom_target(orvix_embed_page
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${ORVIX_PAGE_DIR}" "-DOUTPUT=${ORVIX_FRONT_END_TABLE}"
          "-DBROTLI=${BROTLI_PROGRAM}" "-DOPENSSL=${OPENSSL_PROGRAM}"
          -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFrontEnd.cmake"
  BYPRODUCTS "${ORVIX_FRONT_END_TABLE}"
  COMMENT "Embedding the page from ${ORVIX_PAGE_DIR}")
if(ORVIX_EMBED_DEPENDS)
  add_dependencies(orvix_embed_page ${ORVIX_EMBED_DEPENDS})
endif()

