#pragma once
// Every API record and enumeration.

#include "models/account.hpp"
#include "models/bid.hpp"
#include "models/billing.hpp"
#include "models/cluster.hpp"
#include "models/create_bid_request.hpp"
#include "models/instance.hpp"
