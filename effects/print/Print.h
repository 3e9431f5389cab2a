// Oru Print: the picture as printed matter, in reshuffling blocks.
#pragma once

#include <string>

#include "fx/FXBase.h"

class Print : public FXBase {
public:
    Print();
    ~Print() override;

protected:
    // The same effect over another shader text, so tests can pin the
    // per-block choices of the real shader.
    explicit Print(const std::string& source);
};
