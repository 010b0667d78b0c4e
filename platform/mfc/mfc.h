#pragma once
// The framework layer in one include.
#include "platform/mfc/app.h"
#include "platform/mfc/archive.h"
#include "platform/mfc/controls.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/cwnd.h"
#include "platform/mfc/file_find.h"
