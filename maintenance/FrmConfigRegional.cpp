/*
 * Asks the user for the database's time zone and hands the confirmed choice to the owning FrmBase
 * through setZonaHoraria. The constructor calls construir before Form_Load, because Form_Load
 * styles and fills the widgets that construir creates. The list comes from zonasAmericanas, and
 * the Accept button stays disabled when that list is empty. The Accept button and closing the
 * window both go through confirmar's Yes/No question. Closing is refused only when the base holds
 * no zone, an entry is selected and the user answers No.
 */
#include "maintenance/FrmConfigRegional.h"

#include "core/sql.h"
#include "core/tema_ui.h"
#include "maintenance/FrmBase.h"
#include "maintenance/zona_horaria.h"
#include "platform/construir_ui.h"
#include "platform/dialogs_ui.h"
#include "platform/widgets_ui.h"

#include <QComboBox>
#include <QLabel>

namespace v7 {

// The base form is the dialog's Qt parent and also the place where the chosen zone is written.
FrmConfigRegional::FrmConfigRegional(FrmBase& base) : QDialog(&base), m_base(base) {
    setObjectName(QStringLiteral("FrmConfigRegional"));
    setWindowTitle(QStringLiteral("Seleccione el uso/horario"));
    setModal(true);
    construir();
    Form_Load();
}

void FrmConfigRegional::construir() {
    using namespace ui;
    setFixedSize(px(6600), px(4200));
    ImgCabecera = crearImagenCabecera(this);
    PanelCentral = panel(this, QStringLiteral("PanelCentral"), twips(360, 1000, 5880, 2900));
    QLabel* explicacion = etiqueta(
        PanelCentral, QString(),
        QStringLiteral("Se ha detectado que su base de datos no tiene configurada la zona/horaria de su localidad, "
                       "por favor, seleccionela de la lista que aparece a continuación:"),
        240, 480, 5400, 900, true);
    CmbConfigRegional =
        control<QComboBox>(PanelCentral, QStringLiteral("CmbConfigRegional"), twips(240, 1500, 5400, 330));
    CmbConfigRegional->setMaxVisibleItems(20);
    // The text above it names it for a screen reader.
    rotular(explicacion, CmbConfigRegional);
    BtnZona = boton(PanelCentral, QStringLiteral("BtnZona"), QStringLiteral("&Aceptar"), 3840, 2250, 1800);
    connect(BtnZona, &QPushButton::clicked, this, [this] { BtnZona_Click(); });
}

void FrmConfigRegional::Form_Load() {
    AplicarEstiloPanelEncabezado(PanelCentral, QStringLiteral("I M P O R T A N T E"), false, false);
    AplicarEstiloBotones(this);
    ajustarImagenCabecera(ImgCabecera, this);
    aplicarColorFondo(this);
    // Read off the windows' thread: a busy server must not freeze the restore's windows.
    bool ok = false;
    QString error;
    // When the query yields no zones, the combo stays empty, and the lines below rely on its
    // count.
    const QStringList zonas = conPlazos(kPlazosInteractivos, [&] { return zonasAmericanas(ok, error); });
    CmbConfigRegional->addItems(zonas);
    // Selecting index 0 makes currentIndex non-negative, which BtnZona_Click and Form_Unload both
    // check before they ask anything.
    if (CmbConfigRegional->count() > 0) {
        CmbConfigRegional->setCurrentIndex(0);
    }
    // Nothing to confirm without a zone.
    BtnZona->setEnabled(CmbConfigRegional->count() > 0);
}

bool FrmConfigRegional::confirmar() {
    return dialogs().message(this, MsgIcon::Question,
                             QStringLiteral("La opción seleccionada es: ") + CmbConfigRegional->currentText() +
                                 QStringLiteral("\r\n¿ Desea continuar ?"),
                             MsgButtons::YesNo) == MsgResult::Yes;
}

void FrmConfigRegional::BtnZona_Click() {
    // currentIndex is -1 only while the combo is empty, so a click then asks nothing and keeps the
    // dialog open.
    if (CmbConfigRegional->currentIndex() < 0) {
        return;
    }
    if (confirmar()) {
        m_base.setZonaHoraria(CmbConfigRegional->currentText());
        accept(); // a zone is held now: nothing more to ask
    }
}

bool FrmConfigRegional::Form_Unload() {
    // Closing goes ahead without a question when the base already holds a zone or nothing can be
    // chosen. Otherwise the selected entry is offered, and answering No returns false so the
    // window stays.
    if (!m_base.zonaHoraria().isEmpty() || CmbConfigRegional->currentIndex() < 0) {
        return true;
    }
    if (confirmar()) {
        m_base.setZonaHoraria(CmbConfigRegional->currentText());
        return true;
    }
    return false;
}

// The close box and Escape both end here (QDialog's close handling calls reject()).
void FrmConfigRegional::reject() {
    // A false result swallows the reject, so Escape or the close box leaves the dialog open.
    if (Form_Unload()) {
        QDialog::reject();
    }
}

} // namespace v7
