# The library's layers (docs/design.md): each folder is an object library of
# its own that compiles against its own headers, the public headers and the
# layers below it, and nothing else:
#
#   support <- wire <- protocol <- client <- trhub
#                               <- builders
#
# A folder's headers are reached as "<folder>/<name>.h" through an include
# root of its own, build/layer-roots/<folder>, which holds only a link to the
# folder; a layer links the layers below it and so gets their roots. An
# #include that points up a layer therefore does not compile. The one
# meeting point upwards is the client's connection (client/zep_connection.cpp),
# which also sees the management-agent transport's headers.
# scripts/check-layers checks the same rule on the sources, without a build.
#
# Sets TRZEP_SOURCES (every source of the library), TRZEP_OBJECTS (their
# objects, for the shared and the static library) and TRZEP_LAYER_ROOTS.
set(TRZEP_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layer-roots)
set(TRZEP_SOURCES)
set(TRZEP_OBJECTS)

# The include root of one folder: a folder holding a link to it.
function(trzep_layer_root folder)
  file(MAKE_DIRECTORY ${TRZEP_LAYER_ROOTS}/${folder})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${TRZEP_LAYER_ROOTS}/${folder}/${folder} SYMBOLIC)
endfunction()

# trzep_layer(<folder> [BELOW <folder>...]): the object library
# trzep_layer_<folder>, linked to the layers directly below it.
function(trzep_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BELOW")
  trzep_layer_root(${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  set(target trzep_layer_${folder})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${TRZEP_LAYER_ROOTS}/${folder}>
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
  target_compile_definitions(${target} PRIVATE TRZEP_BUILDING)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  foreach(below ${arg_BELOW})
    target_link_libraries(${target} PUBLIC trzep_layer_${below})
  endforeach()
  set(TRZEP_SOURCES ${TRZEP_SOURCES} ${sources} PARENT_SCOPE)
  set(TRZEP_OBJECTS ${TRZEP_OBJECTS} $<TARGET_OBJECTS:${target}> PARENT_SCOPE)
endfunction()

trzep_layer(support)
trzep_layer(wire BELOW support)
trzep_layer(protocol BELOW wire)
trzep_layer(client BELOW protocol)
trzep_layer(trhub BELOW client)
trzep_layer(builders BELOW protocol)

# The meeting point: the connection binds, opens, uses and closes the
# management-agent transport.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/client/zep_connection.cpp APPEND PROPERTY
  INCLUDE_DIRECTORIES ${TRZEP_LAYER_ROOTS}/trhub)

# The tools see their own folder and the public headers only.
trzep_layer_root(tool)
