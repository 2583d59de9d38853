# Assembles the bundle's resources beside the executables: one file per
# resource id, found by name and extension, plus the "locales" folder.
set(TAVRIN_NPM_DIR ${CMAKE_SOURCE_DIR}/.deps/npm/node_modules)
add_custom_target(tavrin_resources ALL
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DNPM_DIR=${TAVRIN_NPM_DIR}
    -DOUT_DIR=${TAVRIN_RESOURCE_DIR}
    -P ${CMAKE_SOURCE_DIR}/cmake/AssembleResources.cmake
  COMMENT "Assembling resources"
  VERBATIM)
