quav_add_bench(app_dispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_dispatch.cpp LIBS quav_app)
