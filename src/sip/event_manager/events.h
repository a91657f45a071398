#pragma once

// Every event class of the stack, with the bus.
#include "sip/event_manager/call_events.h"
#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_manager.h"
#include "sip/event_manager/refer_events.h"
#include "sip/event_manager/session_events.h"
#include "sip/event_manager/transaction_events.h"
#include "sip/event_manager/ua_events.h"
