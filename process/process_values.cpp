#include "process/process_values.h"

char16_t exe_path[platform::EXE_PATH_UNITS];
char16_t exe_folder[platform::MAX_PATH_UNITS];
int32_t cmd_argc = 0;
char16_t** cmd_argv = nullptr;
char16_t start_directory[platform::WORKING_DIRECTORY_UNITS];
