# Links every file of the build's plug-in folder into OUT except the
# plug-ins named in SKIP (';'-separated), so a test reaches the plug-in it
# tests where another one would be preferred for the same file type.
file(MAKE_DIRECTORY ${OUT})
file(GLOB _old ${OUT}/*)
if(_old)
  file(REMOVE ${_old})
endif()
file(GLOB _all RELATIVE ${IN} ${IN}/*)
foreach(_f ${_all})
  list(FIND SKIP ${_f} _skip)
  if(_skip EQUAL -1)
    file(CREATE_LINK ${IN}/${_f} ${OUT}/${_f} SYMBOLIC)
  endif()
endforeach()
