#include "task_runner.h"
