# Assembles the bundle's resources beside the executables: one file per
# resource id, found by name and extension, plus the "locales" folder.
add_custom_target(tavrin_resources ALL
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUT_DIR=${TAVRIN_RESOURCE_DIR}
    -P ${CMAKE_SOURCE_DIR}/cmake/AssembleResources.cmake
  COMMENT "Assembling resources"
  VERBATIM)
