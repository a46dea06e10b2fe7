// What the Results window shows of a run record, and the plain-text summary
// its Copy button gives.
#pragma once

#include <string>

#include <vector>

#include "ui/results_window.h"
#include "record/picture_request.h"
#include "record/run_document.h"
#include "record/run_session.h"

// The headline of the run the session shows: scores, adapter, settings,
// `elapsed` seconds since its start, warnings, and the comparison with the
// chosen kept run: `against` when given (lines already made), else made now.
// A negative `elapsed` leaves out the clock and the time left.
WString HeadlineOf(const RunSession& session, int64_t elapsed, const std::vector<std::string>* against = nullptr);
// All the window shows. `listed`: the ids of the kept runs offered for
// comparison, in the list's order.
ResultsChartData ChartDataOf(const RunSession& session, int64_t elapsed, std::vector<int64_t>* listed,
                                       const std::vector<std::string>* against = nullptr);
// What the window would show of a kept run's document, with `past` (when
// given) drawn beside it where `alike`, and `against` (the comparison's
// lines) below its headline; the runs named as the comparison names them
// ("run 2").
ResultsChartData ChartDataOfDocument(const RunDocument& doc, const RunDocument* past, PastAlike alike,
                                               const std::vector<std::string>& against,
                                               const std::string& shownName = {}, const std::string& pastName = {});
// Draws a picture as the console asks for one.
Said DrawPicture(const PictureRequest& request, std::string* bytes);
