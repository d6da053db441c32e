quav_add_bench(libcmds_folder_listing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/libcmds_folder_listing.cpp LIBS quav_app)
