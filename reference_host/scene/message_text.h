// What error messages show of the values they are about.
#pragma once

#include <string>

// A number in the shortest form that reads back to the same double ("170.00001", "1e+12", "0.001").
std::string shownNumber(double value);
