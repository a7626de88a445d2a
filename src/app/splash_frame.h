#pragma once

#include "base/result.h"
#include "pages/pages.h"
#include "shell/first_frame.h"

namespace quarvel::app {

// The splash window's first frame, from the splash page's own values: its
// background, and the product name and the version label where the page
// puts them (the rows between them only take their room). An error names
// the value that the page lacks.
Result<shell::FirstFrame> splash_first_frame(const pages::PageFacts& page);

}  // namespace quarvel::app
