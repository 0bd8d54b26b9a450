# The libraries of the library folders, in ORVANE_LIBRARIES, each also under
# the name the installed package gives it: orvaneqelm::<name without
# "orvane_">. A project that adds this tree (add_subdirectory, FetchContent)
# then links the same names as one that finds the package, and a library added
# to one of the folders gets its name without a word here.
set(ORVANE_LIBRARY_DIRS base msgs middleware2 zkt zkt_impl qelm)

# Libraries defined in a folder and its subfolders.
function(_orvane_collect_libraries dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|INTERFACE_LIBRARY)$")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _orvane_collect_libraries(${sub} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(ORVANE_LIBRARIES "")
foreach(dir IN LISTS ORVANE_LIBRARY_DIRS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    _orvane_collect_libraries(${PROJECT_SOURCE_DIR}/${dir} libs)
    list(APPEND ORVANE_LIBRARIES ${libs})
  endif()
endforeach()

foreach(lib IN LISTS ORVANE_LIBRARIES)
  string(REGEX REPLACE "^orvane_" "" name ${lib})
  # The installed package exports it under this name.
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${name})
  add_library(orvaneqelm::${name} ALIAS ${lib})
endforeach()
