quav_add_bench(app_dispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_dispatch.cpp LIBS quav_app)
quav_add_bench(app_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_startup.cpp LIBS quav_base)
target_compile_definitions(bench_app_startup PRIVATE QUAV_APP_BINARY="$<TARGET_FILE:quavelin>")
add_dependencies(bench_app_startup quavelin)
# CPU while nothing plays: the served app and the window, output on a private PulseAudio null sink.
quav_add_bench(app_idle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_idle.cpp LIBS quav_base)
target_compile_definitions(bench_app_idle PRIVATE QUAV_APP_BINARY="$<TARGET_FILE:quavelin>")
add_dependencies(bench_app_idle quavelin)
