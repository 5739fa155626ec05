// SPDX-License-Identifier: Apache-2.0
// The state file document of the simulated library.
//
// {
//   "format": "tqchanger simulated library", "version": 1,
//   "config": { "elements": {"transport": {"first": 0, "count": 1}, "storage": {...},
//                            "import-export": {...}, "data-transfer": {...}},
//               "identity": {"vendor", "product", "revision", "serial", "serialWidth" (when set)},
//               "barcodeReader": true, "deviceIdentifiers": true, "rotate": false,
//               "storage": 14, "moves": {"transport": 14, ...}, "exchanges": {...},
//               "drives": [{"vendor", "product", "serial", "busAddress", "lun"}],
//               each written only when set: "moreRanges" (of a type: [{"first", "count"}]),
//               "transferLimit", "descriptorLengthError", "ignoresVoltag", "descriptorSense" },
//   "media": [{"address": 4096, "tag": "TQ0001", "source": null, "inverted": false, "imported": true}],
//   "exceptions": [{"address": 4097, "asc": 48, "ascq": 3}],
//   "openImportExport": [16],
//   "inaccessible": [256] (written only when an element is),
//   "loadedDrives": [256] (likewise),
//   "removalPrevented": false,
//   "faults": {"conditions": ["door-open"], "unitAttentions": ["power-on"],
//              "refuseCommands": 0, "shortTransferBytes": null, and only when set
//              "busyCommands": 2, "becomingReadyUntil": 1767500000123 (milliseconds
//              since 1970), "slow": {"move": 30}}
// }
// The config's "timing" ({"move": 2.5, ..., "speed": 1}) is written only when it is not the default.
//
// Capability values are bit masks: bit 0 transport, 1 storage, 2 import/export, 3 data transfer.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tq::sim {

inline constexpr const char* kStateFormat = "tqchanger simulated library";
inline constexpr int kStateVersion = 1;
inline constexpr const char* kForeignStateMessage = "not a tqchanger simulated library state file";

// Whether the document carries the state format's marker, as every state file
// does whatever else is wrong with it.
bool hasStateMarker(const nlohmann::json& document);

}  // namespace tq::sim
