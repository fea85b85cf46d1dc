// Names and descriptions of the status codes quibhost reports.
#pragma once

#include <string>

#include "platform/types.h"

namespace quibhost {

// "0x80004005 E_FAIL (unspecified failure)": the code in hex, by name, in words.
std::string DescribeHresult(HRESULT hr);
// "DISP_E_BADPARAMCOUNT, wrong number of arguments": by name and in words, without the hex.
std::string HresultWords(HRESULT hr);

}  // namespace quibhost
