// SPDX-License-Identifier: ISC
// PKCS#11 return codes by name, for messages.
#pragma once

#include <string>

namespace qm::token {

// "CKR_PIN_INCORRECT", or "CKR 0x..." for a code the standard does not name.
std::string ckrName(unsigned long code);

}  // namespace qm::token
