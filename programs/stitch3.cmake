# stitch3 is a bash script: copied into the build's programs folder, where it
# finds the programs it runs beside it, and installed with them. The target
# carries GRIDSHIFT_SCRIPT so that the program lists of the tests name it.
add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stitch3
                   COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/programs/stitch3
                           ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stitch3
                   DEPENDS ${PROJECT_SOURCE_DIR}/programs/stitch3)
add_custom_target(stitch3 ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stitch3)
add_dependencies(stitch3 shiftdev3-fft shiftdev3-mask shiftbest tilepairs placesolve mosaic3)
set_property(TARGET stitch3 PROPERTY GRIDSHIFT_SCRIPT TRUE)

include(GNUInstallDirs)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/programs/stitch3 TYPE BIN)
