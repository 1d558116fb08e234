# Checks the shared libraries that each binary names (readelf -d): the
# programs in WITHOUT must need no GTK-family library, so that they start
# where GTK is not installed; the module in WITH must need GTK, so that the
# check cannot pass because the window was built away.
#   cmake -DWITHOUT="a;b" -DWITH=m -P needed_libraries.cmake
set(gui_family "libgtk|libgdk|libgdk_pixbuf|libpango|libcairo|libatk|libgobject|libglib|libgio|libX11|libfontconfig|libfreetype")

function(needed_of binary out)
  execute_process(COMMAND readelf -d ${binary} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf -d ${binary} failed")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  set(${out} "${needed}" PARENT_SCOPE)
endfunction()

foreach(binary IN LISTS WITHOUT)
  needed_of(${binary} needed)
  foreach(item IN LISTS needed)
    if(item MATCHES "\\[(${gui_family})")
      message(FATAL_ERROR "${binary} needs a graphical library: ${item}")
    endif()
  endforeach()
  message(STATUS "${binary}: ${needed}")
endforeach()

needed_of(${WITH} needed)
if(NOT needed MATCHES "libgtk-x11-2\\.0")
  message(FATAL_ERROR "${WITH} does not need GTK: ${needed}")
endif()
