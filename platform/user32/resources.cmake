# Compiling resource scripts (platform/user32/resource_script.h describes the
# format). Include this file from a target's folder:
#
#   include(${PROJECT_SOURCE_DIR}/platform/user32/resources.cmake)
#   ks_program_resources(<target> <script>...)   compiled into the program
#   ks_resource_library(<name> <script> [DESTINATION <dir>])
#                                                a loadable bundle file (default: bin/)

function(ks_program_resources target)
  foreach(script ${ARGN})
    get_filename_component(abs ${script} ABSOLUTE)
    get_filename_component(stem ${script} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_res.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ks_rc --source ${out} ${abs} --depfile ${out}.d
      DEPENDS ks_rc ${abs}
      DEPFILE ${out}.d
      COMMENT "Compiling resources ${script}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
  target_link_libraries(${target} PRIVATE platform_user32)
endfunction()

function(ks_resource_library name script)
  cmake_parse_arguments(A "" "DESTINATION" "" ${ARGN})
  if(NOT A_DESTINATION)
    set(A_DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endif()
  get_filename_component(abs ${script} ABSOLUTE)
  set(out ${A_DESTINATION}/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ks_rc --bundle ${out} ${abs} --depfile ${CMAKE_CURRENT_BINARY_DIR}/${name}.d
    DEPENDS ks_rc ${abs}
    DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.d
    COMMENT "Compiling resource library ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target_name)
  add_custom_target(${target_name}_resources ALL DEPENDS ${out})
endfunction()
