#pragma once
// Our declaration of the trade platform's Manager API: the surface the
// gateway calls and a trade server library provides. See the files included
// here for the rules of each part (ownership, threads, text, result codes).

#include "platform/mt5_api_entities.h"
#include "platform/mt5_api_manager.h"
#include "platform/mt5_api_sinks.h"
#include "platform/mt5_api_types.h"
