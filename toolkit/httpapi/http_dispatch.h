#pragma once
// The method ids a background task of an Http object runs, each with the
// body that reads its recorded arguments back. Every Http object installs
// the table when it is made, so a task never meets an id the object's
// methods record but the worker does not know.
#include <cstdint>

#include "toolkit/httpapi/http_task_state.h"

struct HttpTaskEntry {
  std::int32_t id;
  const char* method;
  HttpTaskMethod body;
};

// The table, ids ascending; count gets its length.
const HttpTaskEntry* httpTaskTable(std::int32_t& count);
// Registers every row once per process; later calls do nothing.
void installHttpTaskMethods();
