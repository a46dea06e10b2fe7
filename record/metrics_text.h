// A run in the Prometheus text exposition format, as node_exporter's
// textfile collector serves it: gauges with no timestamps, one series per
// stage, labelled by stage, mode, adapter, driver and host.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The metrics of the results document `doc`; `host` names the machine that
// writes them, where the collector serves them from. A figure the document
// holds as null gives no sample.
std::string MetricsText(const nlohmann::ordered_json& doc, const std::string& host);
