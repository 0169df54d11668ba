#include "pdfrepair.h"
PdfRepair::PdfRepair() = default;
