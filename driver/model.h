// SPDX-License-Identifier: Apache-2.0
// The model the driver drives with its full feature set: a unit whose INQUIRY
// product identification begins with these bytes. The driver compares them at
// a unit's start; the typed client (host/changer_client.cpp), which may speak
// to the platform's class driver and sees only the product data, and the INF
// check (windows/check_inf.py) read the same prefix here, so that neither
// guesses otherwise than the driver judges.
#pragma once

#define MODEL_IDENTIFICATION "VOLMARA TQ 60"
#define MODEL_IDENTIFICATION_LENGTH 13
