// The prompts table `prompts`: each application's prompts, keyed by (id, application) (operations
// declared on `Database` in database.h).
#pragma once

#include "database/dao/rows.h"
#include "database/database.h"
#include "model/prompt.h"
