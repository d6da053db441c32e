quav_add_bench(app_dispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_dispatch.cpp LIBS quav_app)
add_library(quav_bench_app_launch STATIC ${CMAKE_CURRENT_SOURCE_DIR}/app_launch.cpp)
target_link_libraries(quav_bench_app_launch PUBLIC quav_base)
quav_add_bench(app_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_startup.cpp LIBS quav_bench_app_launch)
# Empty programs with the shared libraries of the executable, and of the application without the
# window and served hosts: what loading them all at start would cost (the executable loads them
# when first called). The archives add no code (main names nothing in them); they bring their
# shared libraries. And one with the C++ runtime alone, which every start of ours loads.
foreach(floor all app cxx)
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
  QUAV_FLOOR_ALL="$<TARGET_FILE:quav_bench_floor_all>" QUAV_FLOOR_APP="$<TARGET_FILE:quav_bench_floor_app>"
  QUAV_FLOOR_CXX="$<TARGET_FILE:quav_bench_floor_cxx>")
add_dependencies(bench_app_startup quavelin quav_bench_floor_all quav_bench_floor_app quav_bench_floor_cxx)
# CPU while nothing plays: the served app and the window, output on a private PulseAudio null sink.
quav_add_bench(app_idle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_idle.cpp LIBS quav_bench_app_launch)
target_compile_definitions(bench_app_idle PRIVATE QUAV_APP_BINARY="$<TARGET_FILE:quavelin>")
add_dependencies(bench_app_idle quavelin)
