// How a window of the maintenance group asks one of the checks of derechos.h: with the window locked while the
// server answers, and the refusal shown (a warning) before anything is written or asked.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace v7 {

// True when the session's login may go on; else its refusal has been shown over ventana.
bool puedeSeguir(QWidget* ventana, const std::function<QString()>& motivoSinDerecho);

} // namespace v7
