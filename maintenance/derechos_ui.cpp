/*
 * Runs a rights check while the window is locked, and unlocks it before showing any refusal as a
 * warning over it.
 */
#include "maintenance/derechos_ui.h"

#include "platform/dialogs_ui.h"
#include "platform/guardia_ui.h"

namespace v7 {

bool puedeSeguir(QWidget* ventana, const std::function<QString()>& motivoSinDerecho) {
    GuardiaVentana guardia(ventana);
    const QString sinDerecho = motivoSinDerecho();
    guardia.liberar();
    if (sinDerecho.isEmpty()) {
        return true;
    }
    dialogs().message(ventana, MsgIcon::Warning, sinDerecho);
    return false;
}

} // namespace v7
