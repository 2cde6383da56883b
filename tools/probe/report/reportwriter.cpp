#include "reportwriter.h"

namespace probe {

ReportWriter::~ReportWriter() = default;

} // namespace probe
