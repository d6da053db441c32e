quav_add_bench(app_dispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_dispatch.cpp LIBS quav_app)
add_library(quav_bench_app_launch STATIC ${CMAKE_CURRENT_SOURCE_DIR}/app_launch.cpp)
target_link_libraries(quav_bench_app_launch PUBLIC quav_base)
quav_add_bench(app_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_startup.cpp LIBS quav_bench_app_launch)
# Empty programs with the shared libraries of the executable, and of the application without the
# window and served hosts: what loading them alone costs a start. The archives add no code (main
# names nothing in them); they bring their shared libraries.
foreach(floor all app)
  add_executable(quav_bench_floor_${floor} ${CMAKE_CURRENT_SOURCE_DIR}/empty_main.cpp)
  set_target_properties(quav_bench_floor_${floor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_link_options(quav_bench_floor_${floor} PRIVATE -Wl,--no-as-needed)
endforeach()
target_link_libraries(quav_bench_floor_app PRIVATE quav_app quav_host_support)
target_link_libraries(quav_bench_floor_all PRIVATE quav_app quav_host_support)
if(TARGET quav_gtk_host AND TARGET quav_loopback AND TARGET quav_assets_embedded)
  target_link_libraries(quav_bench_floor_all PRIVATE quav_gtk_host quav_loopback quav_assets_embedded)
endif()
target_compile_definitions(bench_app_startup PRIVATE QUAV_APP_BINARY="$<TARGET_FILE:quavelin>"
  QUAV_FLOOR_ALL="$<TARGET_FILE:quav_bench_floor_all>" QUAV_FLOOR_APP="$<TARGET_FILE:quav_bench_floor_app>")
add_dependencies(bench_app_startup quavelin quav_bench_floor_all quav_bench_floor_app)
# CPU while nothing plays: the served app and the window, output on a private PulseAudio null sink.
quav_add_bench(app_idle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_idle.cpp LIBS quav_bench_app_launch)
target_compile_definitions(bench_app_idle PRIVATE QUAV_APP_BINARY="$<TARGET_FILE:quavelin>")
add_dependencies(bench_app_idle quavelin)
