#pragma once

// The whole transaction layer, for callers that use several kinds; each kind has
// its own header.
#include "sip/transaction/ack_client_transaction.h"
#include "sip/transaction/check_transaction.h"
#include "sip/transaction/invite_client_transaction.h"
#include "sip/transaction/invite_server_transaction.h"
#include "sip/transaction/non_invite_client_transaction.h"
#include "sip/transaction/non_invite_server_transaction.h"
#include "sip/transaction/transaction_bag.h"
