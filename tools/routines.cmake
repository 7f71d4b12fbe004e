# velkora_routine_files(TARGET ROOT OUTDIR [MAP EXTRA...])
# Build rules for the files written from the routine declarations of the
# tree at ROOT (tools/routines.sh): OUTDIR/velkora_routines.inc, the list
# C++ sources include, and OUTDIR/velkora.map, the linker version script
# exporting the routines and the EXTRA names (each written +NAME).  TARGET
# is a custom target that brings both up to date; the headers are
# configure dependencies, so a header added to inst/include/ is picked up.
function(velkora_routine_files target root outdir)
  file(GLOB headers CONFIGURE_DEPENDS ${root}/inst/include/velkora_*.h)
  set(script ${root}/tools/routines.sh)
  add_custom_command(
    OUTPUT ${outdir}/velkora_routines.inc ${outdir}/velkora.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND sh ${script} inc ${outdir}/velkora_routines.inc ${headers}
    COMMAND sh ${script} map ${outdir}/velkora.map ${ARGN} ${headers}
    DEPENDS ${headers} ${script}
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outdir}/velkora_routines.inc ${outdir}/velkora.map)
endfunction()
