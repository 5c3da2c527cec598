# What quellora.scr takes from the system when it loads, from its import
# table: nothing that some Windows it runs on lacks, or the saver would not
# load there at all. The power notifications are looked up at run time
# (x64 XP and Server 2003 have none).
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DSCR=quellora.scr -P scr_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${SCR} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${SCR} failed")
endif()
string(FIND "${_dump}" "The Import Tables" _from)
if(_from LESS 0)
  message(FATAL_ERROR "${SCR} has no import table in what ${OBJDUMP} says")
endif()
string(SUBSTRING "${_dump}" ${_from} -1 _imports)
string(FIND "${_imports}" "The Export Tables" _to)
if(_to GREATER 0)
  string(SUBSTRING "${_imports}" 0 ${_to} _imports)
endif()
# The table was read: user32's window functions are imported as ever.
if(NOT _imports MATCHES "DLL Name: USER32\\.dll" OR NOT _imports MATCHES "[ \t]CreateWindowExW\n")
  message(FATAL_ERROR "no USER32.dll CreateWindowExW in the import table of ${SCR}:\n${_imports}")
endif()
foreach(_name RegisterPowerSettingNotification UnregisterPowerSettingNotification)
  if(_imports MATCHES "[ \t]${_name}\n")
    message(FATAL_ERROR "${SCR} imports ${_name}: it does not load where that is missing")
  endif()
endforeach()
message(STATUS "${SCR}: no power notification imported; USER32.dll's CreateWindowExW is")
