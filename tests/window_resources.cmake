# Reads the resources of the window's .exe back with windres: the icon that Qt and Explorer take, IDI_ICON1, and
# the version information, at the project's version.
# Usage: cmake -DWINDRES=PATH -DEXE=PATH -DVERSION=X.Y.Z -P window_resources.cmake
execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres cannot read the resources of ${EXE}")
endif()
string(REPLACE "." ", " version_numbers ${VERSION})
foreach(expected [["IDI_ICON1" 14 /* RT_GROUP_ICON */]] "FILEVERSION ${version_numbers}, 0"
                 "VALUE \"ProductVersion\", \"${VERSION}\"" "VALUE \"OriginalFilename\", \"ZELKOR-Book-Creator.exe\"")
  string(FIND "${resources}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${EXE} lacks ${expected}")
  endif()
endforeach()
message(STATUS "${EXE}: the icon, and version ${VERSION}")
