/*
 * Builds a panel of scope options and carries changes to one receiver widget, which is also the
 * panel's parent. Check boxes, lists and buttons call receiver slots directly by name, while radio
 * items and sliders go through panel slots that filter or caption the value and then emit the
 * panel's own signals. setScopeType stores a type number, from which showControlsForType picks the
 * visible options and applySettings reads stored values from the receiver and hands them back to
 * its slots. m_built holds back layout and the forwarding slots until construction ends, and
 * m_applying keeps applySettings from nesting.
 */
#include "kv_ctrl_base/controlgroup/qcontrolgroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSignalBlocker>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controlgroup/qradiogroup.h"
#include "kv_ctrl_base/controls/qcustomslider.h"
#include "kv_ctrl_base/controls/qfontbutton.h"

namespace {

QString fontEntry(int points) { return QStringLiteral("font: %1pt \"Tahoma\";").arg(points); }

// The background has alpha 0, so the black that paintEvent fills in stays visible behind the text.
// buildControls makes this sheet once and shares it between its plain captions; applyTheme later
// replaces it with a dimmed one.
QString panelCaptionSheet()
{
  QString s;
  appendStyleColor(s, "color", QColor(255, 255, 255, 255));
  appendStyleColor(s, "background-color", QColor(240, 240, 240, 0));
  appendStyleColor(s, "border-color", QColor(0, 0, 0, 255));
  return s + fontEntry(scaleForDpi(12, true));
}

// Fixed colours that take no account of getDim(), so the boxes look the same at build time and
// after applyTheme.
QString spinSheet()
{
  QString s;
  appendStyleColor(s, "color", QColor(234, 234, 234, 255));
  appendStyleColor(s, "background-color", QColor(0, 0, 0, 255));
  appendStyleColor(s, "border-color", QColor(234, 234, 234, 255));
  return s + fontEntry(scaleForDpi(12, true));
}

// The text colour comes from getSettingsColor at the moment the label is made; a label keeps that
// colour until it gets another sheet.
QString labelSheet(int points)
{
  QString s;
  appendStyleColor(s, "color", getSettingsColor(255));
  appendStyleColor(s, "background-color", QColor(0, 0, 0, 0));
  return s + fontEntry(points);
}

// Null entries are skipped, so a caller may list a control that was not created. Widgets outside
// the list keep their state, which is why showControlsForType hides its options first.
void showAll(std::initializer_list<QWidget*> widgets, bool on)
{
  for (QWidget* w : widgets)
    if (w) w->setVisible(on);
}

}  // namespace

// The receiver serves three roles: parent widget, target of the connections, and the object asked
// for stored settings by settingBool and settingInt. With connectControls false, check boxes and
// lists stay unconnected, while buttons, spin boxes and the panel's own signals are still wired.
QControlGroup::QControlGroup(bool connectControls, QWidget* receiver)
    : QWidget(receiver), m_connectControls(connectControls), m_receiver(receiver)
{
  buildControls(receiver);
}

QControlGroup::~QControlGroup()
{
  // Children go with the panel; nothing is owned elsewhere.
}

QString QControlGroup::comboStyleSheet() const
{
  // A factor from 1 (no dimming) down to 0 that scales the greys below. With getDim() at 128 it is
  // 127/255, so c(200) is 99.6 and is cut to 99, and c(10) becomes 4.
  const float f = 1.0f - float(getDim()) / 255.0f;
  auto c = [f](int v) { return int(float(v) * f); };
  // QString::arg fills the lowest-numbered marker left, wherever it stands in the text. The first
  // value therefore goes to the font size at the end, and the later ones to the colours from top
  // to bottom. Adding a colour means numbering its marker and placing its arg call to match.
  return QStringLiteral("color: rgb(%2, %2, %2);\n"
                        "background-color: rgb(%3, %3, %3);\n"
                        "alternate-background-color: rgb(%4, %4, %4);\n"
                        "selection-color: rgb(%5, %5, %5);\n"
                        "selection-background-color: rgb(%6, %6, %6);\n"
                        "border-color: rgb(%7, %7, %7);\n"
                        "font: %1pt \"Tahoma\";")
      .arg(scaleForDpi(10, true))
      .arg(0)
      .arg(c(170))
      .arg(c(100))
      .arg(c(200))
      .arg(c(55))
      .arg(c(10));
}

// Replaces the caller's pointer without looking at the old value, as the other create helpers do,
// so each member is meant to be passed once. The panel is the parent and deletes the label.
void QControlGroup::createLabel(QLabel*& out, const QString& text)
{
  out = new QLabel(text, this);
  out->setObjectName(QStringLiteral("label"));
  out->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  out->setStyleSheet(labelSheet(scaleForDpi(10, true)));
}

// Connects toggled(bool), which Qt emits for program changes as well as clicks. Code that sets a
// box without wanting the receiver to hear it must therefore block the box's signals, as applyBox
// and setOption do.
void QControlGroup::createCheckBox(QCheckBox*& out, const QString& text, QObject* receiver, const char* slot)
{
  out = new QCheckBox(text, this);
  QMxStyle* style = new QMxStyle;
  // QWidget::setStyle does not take ownership of the style, so it is made a child of the box and
  // dies with it.
  style->setParent(out);
  out->setStyle(style);
  QFont f = font();
  f.setPointSize(scaleForDpi(12, true));
  out->setFont(f);
  // Without focus a click on the option leaves the keyboard focus where it was.
  out->setFocusPolicy(Qt::NoFocus);
  if (slot && receiver && m_connectControls) connect(out, SIGNAL(toggled(bool)), receiver, slot);
}

// Makes the list and its caption as a pair; they are later shown and placed together. The slot
// receives the row of the chosen entry, not the data value stored with it.
void QControlGroup::createComboBox(QComboBox*& out, QLabel*& caption, const QString& captionText, QObject* receiver,
                                   const char* slot)
{
  out = new QComboBox(this);
  out->setStyleSheet(comboStyleSheet());
  QFont f = font();
  f.setPointSize(scaleForDpi(12, true));
  out->setFont(f);
  out->setFocusPolicy(Qt::NoFocus);
  // The connection exists before the caller adds entries. Qt moves an empty list to row 0 when its
  // first entry arrives, so a connected receiver already gets a call with 0 while buildControls is
  // running.
  if (slot && receiver && m_connectControls) connect(out, SIGNAL(currentIndexChanged(int)), receiver, slot);
  caption = new QLabel(captionText, this);
  caption->setStyleSheet(labelSheet(scaleForDpi(12, true)));
  caption->setObjectName(QStringLiteral("label"));
  caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Unlike the check boxes and lists, a button is connected whatever m_connectControls says. Passing
// a null receiver or slot makes a button that triggers nothing by itself.
void QControlGroup::createFontButton(QFontButton*& out, const QString& text, QObject* receiver, const char* slot,
                                     const QString& objectName)
{
  out = new QFontButton(this);
  out->setLabel(text);
  out->setHoverColor(QColor(35, 225, 215));
  out->setFocusPolicy(Qt::NoFocus);
  out->setObjectName(objectName);
  if (receiver && slot) connect(out, SIGNAL(clicked()), receiver, slot);
}

// Listens to clicked(bool), which setChecked does not emit. A choice made by program therefore
// reaches no slot, and applySettings has to call the onToggle slots itself after setting the
// buttons.
void QControlGroup::createRadioButton(QRadioButton*& out, const QString& text, bool checked, const char* slot)
{
  out = new QRadioButton(this);
  QMxStyle* style = new QMxStyle;
  style->setParent(out);
  out->setStyle(style);
  out->setObjectName(QStringLiteral("radio_button"));
  out->setText(text);
  // Done only for true, since a new radio button starts unchecked.
  if (checked) out->setChecked(true);
  if (slot && *slot) connect(out, SIGNAL(clicked(bool)), this, slot);
}

void QControlGroup::buildControls(QWidget* r)
{
  // Until this is set to true at the end, the forwarding slots stay silent and layoutControls
  // returns at once, because it would reach for widgets that do not exist yet.
  m_built = false;
  const QString caption = panelCaptionSheet();

  // The slot names are plain strings that Qt resolves at run time. A misspelt or renamed receiver
  // slot still compiles and shows up only as a warning and a control without effect.
  createCheckBox(m_chkGraticule, tr("Graticule"), r, SLOT(toggleGraticule(bool)));
  createCheckBox(m_chkActionSafe, tr("Action Safe"), r, SLOT(toggleActionSafe(bool)));
  createCheckBox(m_chkTitleSafe, tr("Title Safe"), r, SLOT(toggleTitleSafe(bool)));
  createCheckBox(m_chkPictureFrame, tr("Picture Frame"), r, SLOT(togglePictureFrame(bool)));
  createCheckBox(m_chkGraphicSafe, tr("Graphic Safe"), r, SLOT(toggleGraphicSafe(bool)));
  createCheckBox(m_chkActiveRegion, tr("Active Region"), r, SLOT(toggleActiveRegion(bool)));
  createCheckBox(m_chkMarks100, tr("100% Marks"), r, SLOT(toggleMarks100(bool)));
  createCheckBox(m_chkMarks75, tr("75% Marks"), r, SLOT(toggleMarks75(bool)));
  createCheckBox(m_chkAngleMarker, tr("Angle Marker"), r, SLOT(toggleAngleMarker(bool)));
  createCheckBox(m_chkSkinTone, tr("Skin Tone Line"), r, SLOT(toggleSkinTone(bool)));
  createCheckBox(m_chkLumaStick, tr("Luma Stick"), r, SLOT(toggleLumaStick(bool)));
  createCheckBox(m_chkLines, tr("Connect"), r, SLOT(toggleLines(bool)));
  createCheckBox(m_chkTri601, tr("Triangle 601"), r, SLOT(toggleTri601(bool)));
  createCheckBox(m_chkTri709, tr("Triangle 709"), r, SLOT(toggleTri709(bool)));
  createCheckBox(m_chkTri2020, tr("Triangle 2020"), r, SLOT(toggleTri2020(bool)));
  createCheckBox(m_chkTriP3, tr("Triangle P3"), r, SLOT(toggleTriP3(bool)));
  createCheckBox(m_chkChromaInvert, tr("Invert"), r, SLOT(toggleChromaticityInvert(bool)));
  createCheckBox(m_chkChromaBlack, tr("Black"), r, SLOT(toggleChromaticityBlack(bool)));
  createCheckBox(m_chkParade, tr("Show Parade"), r, SLOT(toggleParade(bool)));
  createCheckBox(m_chkOnlyLuma, tr("Luma Only"), r, SLOT(toggleOnlyLuma(bool)));

  createComboBox(m_cmbHistogramType, m_lblHistogramType, tr("Type"), r, SLOT(toggleHistogramType(int)));
  {
    const char* names[] = {"YCbCr", "RGB", "HSV", "Luma", "H/S Scope"};
    // The entries are added under their translated text, and showControlsForType recognises the
    // "H/S Scope" entry by that same text. Renaming it here means renaming it there too.
    for (int i = 0; i < 5; ++i) m_cmbHistogramType->addItem(tr(names[i]), i);
  }

  createCheckBox(m_chkColor, QStringLiteral("color"), r, SLOT(toggleColor(bool)));
  createCheckBox(m_chkFullScale, tr("Full Scale"), r, SLOT(toggleFullScale(bool)));
  createCheckBox(m_chkWhiteScope, tr("Scope White"), r, SLOT(toggleWhiteScope(bool)));
  createCheckBox(m_chkLowPass, tr("Low Pass"), r, SLOT(toggleLowPass(bool)));
  createCheckBox(m_chkComposite, tr("Composite"), r, SLOT(toggleComposite(bool)));

  createComboBox(m_cmbMvScale, m_lblMvScale, tr("Scale Type"), r, SLOT(toggleMvScale(int)));
  // The second argument is data kept with the entry and does not change what the slot gets:
  // choosing "MV" calls toggleMvScale(1), the row number.
  m_cmbMvScale->addItem(tr("DIGITAL"), 0);
  m_cmbMvScale->addItem(tr("MV"), 1 << 28);
  m_cmbMvScale->addItem(tr("IRE"), 1 << 27);
  createComboBox(m_cmbNitsScale, m_lblNitsScale, tr("Max HDR"), r, SLOT(toggleNITSScale(int)));
  {
    const char* names[] = {"10K NITS Max", "5K NITS Max", "4K NITS Max", "3K NITS Max",
                           "2K NITS Max",  "1K NITS Max", "200 NITS Max"};
    // Runs parallel to names, so both need the same order and the same seven entries: row 2 pairs
    // "4K NITS Max" with 1536. The loop bound has to change along with them.
    const int values[] = {2560, 1792, 1536, 1280, 1024, 768, 256};
    for (int i = 0; i < 7; ++i) m_cmbNitsScale->addItem(tr(names[i]), values[i]);
  }
  createComboBox(m_cmbHiLoX2, m_lblHiLoX2, tr("High/Low"), r, SLOT(toggleHiLoX2(int)));
  m_cmbHiLoX2->addItem(tr("Normal"), 0);
  m_cmbHiLoX2->addItem(tr("2 times zoom"), 1 << 25);
  m_cmbHiLoX2->addItem(tr("3 times zoom"), 1 << 26);
  for (QComboBox* c : {m_cmbMvScale, m_cmbNitsScale, m_cmbHiLoX2}) c->setCurrentIndex(0);

  createLabel(m_lblCalibration, tr("Calibration"));
  // The command buttons all call the one slot PressedHistogram(), which carries no argument. The
  // object name is what sets apart buttons with the same caption, such as CalibReset, EmuReset and
  // CurveReset.
  createFontButton(m_btnCalibSet, tr("Set"), r, SLOT(PressedHistogram()), QStringLiteral("CalibSet"));
  createFontButton(m_btnCalibReset, tr("Reset"), r, SLOT(PressedHistogram()), QStringLiteral("CalibReset"));
  createFontButton(m_btnCalibLoad, tr("Load"), r, SLOT(PressedHistogram()), QStringLiteral("CalibLoad"));
  createFontButton(m_btnCalibSave, tr("Save"), r, SLOT(PressedHistogram()), QStringLiteral("CalibSave"));
  createLabel(m_lblEmulation, tr("Emulation"));
  createFontButton(m_btnEmuReset, tr("Reset"), r, SLOT(PressedHistogram()), QStringLiteral("EmuReset"));
  createFontButton(m_btnEmuLoad, tr("Load"), r, SLOT(PressedHistogram()), QStringLiteral("EmuLoad"));
  // "Show Curve" has no listener: the scopes draw no curve of their own.
  createCheckBox(m_chkShowCurve, tr("Show Curve"), nullptr, nullptr);
  createFontButton(m_btnCurveSet, tr("Set"), r, SLOT(PressedHistogram()), QStringLiteral("CurveSet"));
  createFontButton(m_btnCurveReset, tr("Reset"), r, SLOT(PressedHistogram()), QStringLiteral("CurveReset"));
  createFontButton(m_btnCurveLoad, tr("Load"), r, SLOT(PressedHistogram()), QStringLiteral("CurveLoad"));
  createFontButton(m_btnCurveSave, tr("Save"), r, SLOT(PressedHistogram()), QStringLiteral("CurveSave"));
  // The command buttons keep their outline; the type buttons show the
  // chosen type by theirs.
  for (QFontButton* b : {m_btnCalibSet, m_btnCalibReset, m_btnCalibLoad, m_btnCalibSave, m_btnEmuReset, m_btnEmuLoad,
                         m_btnCurveSet, m_btnCurveReset, m_btnCurveLoad, m_btnCurveSave})
    b->setSelected(true);

  // These three share the panel as parent, and Qt makes radio buttons with a common parent
  // exclusive, so checking one clears the others. The amplitude and scale choices are independent
  // of them and get groups of their own.
  createRadioButton(m_radLissajousXY, tr("xyLissajous"), false, SLOT(onToggleLissajousxy(bool)));
  createRadioButton(m_radLissajous, tr("Lissajous"), false, SLOT(onToggleLissajous(bool)));
  createRadioButton(m_radPolar, tr("Polar"), false, SLOT(onTogglePolar(bool)));
  m_grpAmplitude = new QRadioGroup(this);
  // The translated text doubles as the key by which the item is found again: applySettings and
  // setOption pass tr("Amp Linear") to setItemChecked. A changed text has to be changed in those
  // tables as well.
  m_grpAmplitude->addItem(tr("Amp Linear"), false, SLOT(onToggleAmpLinear(bool)), this);
  m_grpAmplitude->addItem(tr("Amp Log"), false, SLOT(onToggleAmpLog(bool)), this);
  m_grpAmplitude->checkItem(QString());
  m_grpScale = new QRadioGroup(this);
  m_grpScale->addItem(tr("Scale Linear"), false, SLOT(onToggleScaleLinear(bool)), this);
  m_grpScale->addItem(tr("Scale Sqrt"), false, SLOT(onToggleScaleSqrt(bool)), this);
  m_grpScale->addItem(tr("Scale Cbrt"), false, SLOT(onToggleScaleCbrt(bool)), this);
  m_grpScale->addItem(tr("Scale Log"), false, SLOT(onToggleScaleLog(bool)), this);
  m_grpScale->addItem(tr("Scale RLog"), false, SLOT(onToggleScaleRLog(bool)), this);
  m_grpZoom = new QRadioGroup(this);
  m_grpZoom->setFontButtons(true);
  m_grpZoom->addItem(tr("Scale x1"), true, SLOT(onToggleZoomX1()), this);
  m_grpZoom->addItem(tr("Scale x2"), false, SLOT(onToggleZoomX2()), this);
  // Picking this item and editing its value have separate slots, but both end in customZoom, which
  // reads the value back from the group by the text "Custom".
  m_grpZoom->addItem(tr("Custom"), false, SLOT(onToggleZoomCustom()), this, true, SLOT(onEditZoomCustom()));
  for (QFontButton* b : m_grpZoom->buttons()) b->setSelected(false);

  // The forwarding slots further down emit these signals, and the receiver takes them up here. The
  // panel's slots never call the receiver directly, which leaves other objects free to listen too.
  connect(this, SIGNAL(toggleLowPass(bool)), r, SLOT(toggleLowPass(bool)));
  connect(this, SIGNAL(toggleComposite(bool)), r, SLOT(toggleComposite(bool)));
  connect(this, SIGNAL(toggleLissajousxy(bool)), r, SLOT(toggleLissajousxy(bool)));
  connect(this, SIGNAL(toggleLissajous(bool)), r, SLOT(toggleLissajous(bool)));
  connect(this, SIGNAL(togglePolar(bool)), r, SLOT(togglePolar(bool)));
  connect(this, SIGNAL(toggleAmpLinear(bool)), r, SLOT(toggleAmpLinear(bool)));
  connect(this, SIGNAL(toggleAmpLog(bool)), r, SLOT(toggleAmpLog(bool)));
  connect(this, SIGNAL(toggleScaleLinear(bool)), r, SLOT(toggleScaleLinear(bool)));
  connect(this, SIGNAL(toggleScaleSqrt(bool)), r, SLOT(toggleScaleSqrt(bool)));
  connect(this, SIGNAL(toggleScaleCbrt(bool)), r, SLOT(toggleScaleCbrt(bool)));
  connect(this, SIGNAL(toggleScaleLog(bool)), r, SLOT(toggleScaleLog(bool)));
  connect(this, SIGNAL(toggleScaleRLog(bool)), r, SLOT(toggleScaleRLog(bool)));
  connect(this, SIGNAL(toggleZoom(double)), r, SLOT(toggleZoom(double)));
  connect(this, SIGNAL(toggleMvScale(int)), r, SLOT(toggleMvScale(int)));
  connect(this, SIGNAL(toggleNITSScale(int)), r, SLOT(toggleNITSScale(int)));
  // Signal and slot have different names here: the panel's toggleWaveHiLoX2 feeds the receiver's
  // toggleHiLoX2, the slot that the list itself also calls.
  connect(this, SIGNAL(toggleWaveHiLoX2(int)), r, SLOT(toggleHiLoX2(int)));
  connect(this, SIGNAL(PressedHistogram()), r, SLOT(PressedHistogram()));

  const QString spin = spinSheet();
  // Connects last, after range and start value are set, so building the boxes sends no value to
  // the receiver. The range also limits later calls of setValue, so setMag(7.0) ends at 5.0.
  auto makeSpin = [&](QDoubleSpinBox*& out, double lo, double hi, float step, const char* slot) {
    out = new QDoubleSpinBox(this);
    out->setStyleSheet(spin);
    out->setDecimals(2);
    out->setRange(lo, hi);
    out->setSingleStep(double(step));
    // Starts at the lower end for now; applySettings moves magnification to 1.0 and both pans to
    // 0.5.
    out->setValue(lo);
    connect(out, SIGNAL(valueChanged(double)), r, slot);
  };
  makeSpin(m_spinMag, 0.25, 5.0, 0.05f, SLOT(magChanged(double)));
  makeSpin(m_spinPanX, 0.0, 1.0, 0.01f, SLOT(panXChanged(double)));
  makeSpin(m_spinPanY, 0.0, 1.0, 0.01f, SLOT(panYChanged(double)));

  // The type buttons get an empty object name and report through a slot of their own each. The
  // receiver decides what a click means; the outline moves only when setScopeType is called.
  createFontButton(m_btnPicture, tr("picture"), r, SLOT(showPicture()), QString());
  createFontButton(m_btnVector, tr("Vector"), r, SLOT(showVector()), QString());
  createFontButton(m_btnWave, tr("Wave"), r, SLOT(showWave()), QString());
  createFontButton(m_btnWaveRGB, tr("RGB"), r, SLOT(showWaveRGB()), QString());
  createFontButton(m_btnHistogram, tr("Histogram"), r, SLOT(showHistogram()), QString());
  createFontButton(m_btnGamut, tr("Chroma"), r, SLOT(showGamut()), QString());
  createFontButton(m_btnSafe, tr("Safe"), r, SLOT(showSafe()), QString());
  createFontButton(m_btnData, tr("data"), r, SLOT(showData()), QString());
  // Setup and Scale are made without a connection, so a click on them calls nothing from here.
  createFontButton(m_btnSetup, tr("Setup"), nullptr, nullptr, QString());
  createFontButton(m_btnScale, tr("Scale"), nullptr, nullptr, QString());
  createFontButton(m_btnStatus, tr("Status"), r, SLOT(showStatus()), QString());
  createFontButton(m_btnAudVector, tr("Audio Vector"), r, SLOT(showAudVector()), QString());
  createFontButton(m_btnAudPhase, tr("Audio Phase"), r, SLOT(showAudPhase()), QString());
  createFontButton(m_btnAudHisto, tr("Audio Histogram"), r, SLOT(showAudHisto()), QString());
  createFontButton(m_btnAudWave, tr("Audio Wave"), r, SLOT(showAudWave()), QString());
  createFontButton(m_btnAudSpectrum, tr("Audio Spectrum"), r, SLOT(showAudSpectrum()), QString());
  createFontButton(m_btnAudMeters, tr("Audio Meters"), r, SLOT(showAudMeters()), QString());
  createFontButton(m_btnAudLoudness, tr("Loudness Meters"), r, SLOT(showAudLoudness()), QString());
  createFontButton(m_btnAudSurround, tr("Surround Meters"), r, SLOT(showAudSurround()), QString());

  auto plainCaption = [&](QLabel*& out, const QString& text) {
    out = new QLabel(text, this);
    out->setStyleSheet(caption);
  };
  plainCaption(m_lblIntensity, tr("Intensity : 100 %"));
  plainCaption(m_lblMag, tr("Mag"));
  plainCaption(m_lblPanX, tr("PanX"));
  plainCaption(m_lblPanY, tr("PanY"));
  // A percentage from 0 to 100 that moves in steps of 1, also for the page step. The value is set
  // before valueChanged is connected below, so the starting 50 is not sent out.
  auto makeSlider = [&](QCustomSlider*& out) {
    out = new QCustomSlider(Qt::Horizontal, this);
    out->setRange(0, 100);
    out->setSingleStep(1);
    out->setPageStep(1);
    out->setValue(50);
  };
  makeSlider(m_sldIntensity);
  // Takes the number from the slider, so the caption agrees with the handle from the start: the
  // "100 %" given at creation becomes "50 %".
  m_lblIntensity->setText(tr("Intensity : %1 %").arg(m_sldIntensity->value()));
  plainCaption(m_lblGratBrightness, tr("Graticule Brightness : 50 %"));
  makeSlider(m_sldGratBrightness);
  m_lblGratBrightness->setText(tr("Graticule Brightness : %1 %").arg(m_sldGratBrightness->value()));

  // A move of the handle goes from the slider to the panel slot, which rewrites the caption and
  // emits intensity(int), and from there to the receiver's trackIntensity.
  connect(m_sldIntensity, &QSlider::valueChanged, this, &QControlGroup::onIntestityValueChanged);
  connect(m_sldGratBrightness, &QSlider::valueChanged, this, &QControlGroup::onGratBrightnessValueChanged);
  connect(this, SIGNAL(intensity(int)), r, SLOT(trackIntensity(int)));
  connect(this, SIGNAL(gratBrightness(int)), r, SLOT(trackGratBrightness(int)));
  // Emitted with false at the start of applySettings and with true at its end, so the receiver can
  // tell a batch of changes from a single one.
  connect(this, SIGNAL(toggleUpdateDEVio(bool)), r, SLOT(toggleUpdateDEVio(bool)));

  createComboBox(m_cmbWaveChannel, m_lblWaveChannel, tr("Channel"), r, SLOT(toggleWaveChannel(int)));
  for (int i = 0; i < 16; ++i) m_cmbWaveChannel->addItem(QStringLiteral("%1").arg(i), i);
  m_grpWaveMono = new QRadioGroup(this);
  m_grpWaveMono->addItem(tr("Mono"), false, SLOT(ontoggleWaveMono(bool)), this);
  m_grpWaveMono->addItem(tr("Stereo"), false, SLOT(ontoggleWaveStereo(bool)), this);
  createComboBox(m_cmbWaveWindow, m_lblWaveWindow, tr("Windows"), r, SLOT(toggleWaveWindow(int)));
  for (int n : {256, 512, 1024, 2048}) m_cmbWaveWindow->addItem(QString::number(n), n);
  createComboBox(m_cmbWaveFunction, m_lblWaveFunction, tr("Function"), r, SLOT(toggleWaveFunction(int)));
  {
    const char* names[] = {"None",        "Hann",         "Bartlett",     "Welch",        "Blackman", "Blackman-Harris",
                           "Nuttall",     "Gaussian-2.5", "Gaussian-3.5", "Gaussian-4.5", "Flat Top"};
    // The data is the row times 0x100: "None" is 0, "Hann" 0x100 and "Flat Top", row 10, 0xA00.
    // Inserting a name in the middle shifts the data of all that follow.
    for (int i = 0; i < 11; ++i) m_cmbWaveFunction->addItem(QString::fromLatin1(names[i]), i * 0x100);
  }
  createCheckBox(m_chkWaveResolution, QStringLiteral("Show Resolution"), r, SLOT(toggleWaveResolution(bool)));
  createComboBox(m_cmbWaveScale, m_lblWaveScale, tr("Scale"), r, SLOT(toggleWaveScale(int)));
  m_cmbWaveScale->addItem(tr("dbFS DIGITAL"), 1);
  m_cmbWaveScale->addItem(tr("SMPTE dbVU"), 2);
  m_cmbWaveScale->addItem(tr("EBU dbVU"), 4);
  // The spectrum's axis has no listener: the spectrum draws one axis.
  createComboBox(m_cmbSpectrumScale, m_lblSpectrumScale, tr("Scale"), nullptr, nullptr);
  m_cmbSpectrumScale->addItem(QStringLiteral("Frequency"), 0);
  m_cmbSpectrumScale->addItem(QStringLiteral("Octave"), 1);
  createComboBox(m_cmbWaveDisplay, m_lblWaveDisplay, tr("Display"), r, SLOT(toggleWaveDisplay(int)));
  m_cmbWaveDisplay->addItem(QStringLiteral("Cinesound 5.1"), 1 << 28);
  m_cmbWaveDisplay->addItem(QStringLiteral("Cinesound 7.1"), 1 << 29);
  createComboBox(m_cmbWaveConfig, m_lblWaveConfig, tr("Config"), r, SLOT(toggleWaveConfig(int)));
  {
    const char* names[] = {"5.1-Smpte - L R C Lfe Ls Rs", "5.1-Protools - L C R Ls Rs Lfe",
                           "5.1-AAC - C L R Ls Rs Lfe", "5.1-DTS - L R Ls Rs C Lfe"};
    // The data starts at 3, so the four rows carry 3, 4, 5 and 6.
    for (int i = 0; i < 4; ++i) m_cmbWaveConfig->addItem(QString::fromLatin1(names[i]), 3 + i);
  }
  createComboBox(m_cmbWaveOffset, m_lblWaveOffset, tr("Offset"), r, SLOT(toggleWaveOffset(int)));
  for (int i = 0; i < 10; ++i) m_cmbWaveOffset->addItem(QStringLiteral("%1").arg(i), i);

  // Forwarded to the receiver's slots of the same names.
  connect(this, SIGNAL(toggleWaveChannel(int)), r, SLOT(toggleWaveChannel(int)));
  connect(this, SIGNAL(toggleWaveMono(bool)), r, SLOT(toggleWaveMono(bool)));
  connect(this, SIGNAL(toggleWaveStereo(bool)), r, SLOT(toggleWaveStereo(bool)));
  connect(this, SIGNAL(toggleWaveWindow(int)), r, SLOT(toggleWaveWindow(int)));
  connect(this, SIGNAL(toggleWaveFunction(int)), r, SLOT(toggleWaveFunction(int)));
  connect(this, SIGNAL(toggleWaveResolution(bool)), r, SLOT(toggleWaveResolution(bool)));
  connect(this, SIGNAL(toggleWaveScale(int)), r, SLOT(toggleWaveScale(int)));
  connect(this, SIGNAL(toggleWaveDisplay(int)), r, SLOT(toggleWaveDisplay(int)));
  connect(this, SIGNAL(toggleWaveConfig(int)), r, SLOT(toggleWaveConfig(int)));
  connect(this, SIGNAL(toggleWaveOffset(int)), r, SLOT(toggleWaveOffset(int)));

  // Hidden explicitly and not touched by configureTypeButtons; the column in layoutControls leaves
  // this button out as well.
  m_btnScale->hide();
  m_built = true;
}

// ---- type switch --------------------------------------------------------

QFontButton* QControlGroup::typeButton(int type) const
{
  // The position in this table is the type number used throughout: 0 is Picture, 7 Setup, 8 Scale,
  // 9 Data and 18 Surround. The cases in showControlsForType and applySettings rely on this order,
  // so new types belong at the end, with the bound below raised.
  QFontButton* const buttons[] = {m_btnPicture,   m_btnVector,    m_btnWave,        m_btnWaveRGB,    m_btnHistogram,
                                  m_btnGamut,     m_btnSafe,      m_btnSetup,       m_btnScale,      m_btnData,
                                  m_btnStatus,    m_btnAudVector, m_btnAudPhase,    m_btnAudHisto,   m_btnAudWave,
                                  m_btnAudSpectrum, m_btnAudMeters, m_btnAudLoudness, m_btnAudSurround};
  return type >= 0 && type < 19 ? buttons[type] : nullptr;
}

// Returns false only when the type is already the current one. A number outside 0 to 18, or 7 for
// Setup, returns true as well but changes nothing, so true does not prove that a switch took
// place.
bool QControlGroup::setScopeType(int type, bool apply)
{
  if (type == m_scopeType) return false;
  if (type < 0 || type > 18 || type == 7) return true;
  highlightTypeButton(typeButton(type));
  // Must be stored before the two calls below, since both read the type from this member and take
  // no argument.
  m_scopeType = type;
  showControlsForType();
  // With apply false only the visible controls change; the stored settings are not read and the
  // receiver hears nothing from here.
  if (apply) applySettings();
  return true;
}

void QControlGroup::highlightTypeButton(QFontButton* button)
{
  // The chosen type's button wears the outline; Setup and Scale never do.
  for (int t : {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})
    if (QFontButton* b = typeButton(t)) b->setSelected(false);
  if (button) button->setSelected(true);
}

// Hides the options of all types first and then shows those of the current one, so no type has to
// know what the previous one left behind. The safe area, picture frame and active region boxes are
// not in the list and stay as they are for each type.
void QControlGroup::showControlsForType()
{
  const int t = m_scopeType;
  // Setup and Scale have no options, so those of the type before stay on the screen.
  if (t == 7 || t == 8) return;
  // An option that a case below shows must also stand in this list, or it would remain visible
  // after the next switch. Entries may be null: buildControls makes no m_chk8BitProcessing.
  QWidget* const options[] = {
      m_chkGraticule,     m_chkMarks100,      m_chkMarks75,      m_chkAngleMarker,  m_chkSkinTone,
      m_chkLumaStick,     m_chkLines,         m_chkTri601,       m_chkTri709,       m_chkTri2020,
      m_chkTriP3,         m_chkChromaInvert,  m_chkChromaBlack,  m_chkParade,       m_chkOnlyLuma,
      m_chk8BitProcessing, m_lblHistogramType, m_cmbHistogramType, m_chkColor,      m_chkFullScale,
      m_chkWhiteScope,    m_chkLowPass,       m_chkComposite,    m_lblMvScale,      m_cmbMvScale,
      m_lblNitsScale,     m_cmbNitsScale,     m_lblHiLoX2,       m_cmbHiLoX2,       m_radLissajousXY,
      m_radLissajous,     m_radPolar,         m_grpAmplitude,    m_grpScale,        m_spinMag,
      m_lblMag,           m_spinPanX,         m_lblPanX,         m_spinPanY,        m_lblPanY,
      m_lblIntensity,     m_sldIntensity,     m_lblGratBrightness, m_sldGratBrightness, m_lblWaveChannel,
      m_cmbWaveChannel,   m_grpWaveMono,      m_lblWaveWindow,   m_cmbWaveWindow,   m_lblWaveFunction,
      m_cmbWaveFunction,  m_chkWaveResolution, m_lblWaveScale,   m_cmbWaveScale,    m_lblSpectrumScale,
      m_cmbSpectrumScale, m_lblWaveDisplay,   m_cmbWaveDisplay,  m_lblWaveConfig,   m_cmbWaveConfig,
      m_lblWaveOffset,    m_cmbWaveOffset};
  for (QWidget* w : options)
    if (w) w->hide();
  // The calibration block is kept apart because it depends on the histogram's mode as well as on
  // the type; case 4 brings it back.
  setControlsVisible(false);
  const std::initializer_list<QWidget*> brightness = {m_lblGratBrightness, m_sldGratBrightness};
  const std::initializer_list<QWidget*> intensity = {m_lblIntensity, m_sldIntensity};
  switch (t) {
  case 0: case 6: case 9: case 10: break;
  case 1:
    showAll({m_chkGraticule, m_chkMarks100, m_chkMarks75, m_chkAngleMarker, m_chkSkinTone, m_chkColor, m_chkLowPass},
            true);
    showAll(intensity, true);
    break;
  case 2:
    showAll({m_chkGraticule, m_chkParade, m_chkOnlyLuma, m_chkWhiteScope, m_chkLowPass, m_chkComposite, m_lblMvScale,
             m_cmbMvScale, m_lblNitsScale, m_cmbNitsScale, m_lblHiLoX2, m_cmbHiLoX2},
            true);
    showAll(intensity, true);
    m_chkOnlyLuma->setText(QStringLiteral("Only Show Luma"));
    // Types 2 and 3 share this one box under different captions, so each sets its own text.
    // Without this line the caption would still read "Overlay" after a switch from type 3.
    m_chkComposite->setText(QStringLiteral("Composite"));
    break;
  case 3:
    showAll({m_chkGraticule, m_chkParade, m_chkFullScale, m_chkWhiteScope, m_chkLowPass, m_chkComposite}, true);
    showAll(intensity, true);
    m_chkComposite->setText(QStringLiteral("Overlay"));
    break;
  case 4:
    showAll({m_chkGraticule, m_lblHistogramType, m_cmbHistogramType}, true);
    // Looked at only while switching to this type. A later choice in the list goes to the
    // receiver's slot and does not pass through here.
    if (m_cmbHistogramType->currentText() == tr("H/S Scope")) setControlsVisible(true);
    break;
  case 5:
    showAll({m_chkGraticule, m_chkTri601, m_chkTri709, m_chkTri2020, m_chkTriP3, m_chkChromaInvert, m_chkChromaBlack},
            true);
    break;
  case 11: showAll({m_chkGraticule, m_radLissajousXY, m_radLissajous, m_radPolar}, true); break;
  case 12: case 14: case 17: showAll({m_chkGraticule}, true); break;
  case 13: showAll({m_chkGraticule, m_grpAmplitude, m_grpScale}, true); break;
  case 15:
    showAll({m_chkGraticule, m_lblWaveChannel, m_cmbWaveChannel, m_grpWaveMono, m_lblWaveWindow, m_cmbWaveWindow,
             m_lblWaveFunction, m_cmbWaveFunction, m_chkWaveResolution, m_lblSpectrumScale, m_cmbSpectrumScale},
            true);
    break;
  case 16: showAll({m_lblWaveScale, m_cmbWaveScale}, true); break;
  case 18:
    showAll({m_lblWaveDisplay, m_cmbWaveDisplay, m_lblWaveConfig, m_cmbWaveConfig, m_lblWaveOffset, m_cmbWaveOffset},
            true);
    break;
  default: break;
  }
  // Types 16 and 18 do without the brightness slider. For types 0, 6, 9 and 10 it is the only
  // option this method shows.
  if (t != 16 && t != 18) showAll(brightness, true);
}

// Runs over the calibration, emulation and curve controls by index; the bound of 13 has to match
// the table in calibrationControl.
void QControlGroup::setControlsVisible(bool visible)
{
  for (int i = 0; i < 13; ++i)
    if (QWidget* w = calibrationControl(i)) w->setVisible(visible);
}

QWidget* QControlGroup::calibrationControl(int i) const
{
  QWidget* const block[] = {m_lblCalibration, m_btnCalibSet, m_btnCalibReset, m_btnCalibLoad, m_btnCalibSave,
                            m_lblEmulation,   m_btnEmuReset, m_btnEmuLoad,    m_chkShowCurve, m_btnCurveSet,
                            m_btnCurveReset,  m_btnCurveLoad, m_btnCurveSave};
  return i >= 0 && i < 13 ? block[i] : nullptr;
}

// Index 0 is XY Lissajous, 1 Lissajous and 2 Polar, the order applySettings uses for its keys;
// another index gives null.
QRadioButton* QControlGroup::audioVectorButton(int i) const
{
  return i == 0 ? m_radLissajousXY : i == 1 ? m_radLissajous : i == 2 ? m_radPolar : nullptr;
}

// Visibility and captions are settled before the layout call, because the column is packed from
// the buttons that are not hidden. Calling layoutControls first would leave gaps or overlaps until
// the next resize.
void QControlGroup::configureTypeButtons(bool hidePicture, bool hideSetup, bool hideSafe, bool hideData)
{
  m_btnSafe->setVisible(!hideSafe);
  m_btnSetup->setVisible(!hideSetup);
  m_btnData->setVisible(!hideData);
  m_hidePicture = hidePicture;
  m_btnPicture->setVisible(!hidePicture);
  m_btnWave->setLabel(tr("Waveform"));
  m_btnWaveRGB->setLabel(tr("Waveform RGB"));
  m_btnGamut->setLabel(tr("Chromaticity"));
  layoutControls();
}

// ---- stored settings ----------------------------------------------------

bool QControlGroup::settingBool(const char* key) const
{
  // This is the answer when the receiver has no invokable method of that name: the call then
  // fails, v stays untouched and the option counts as switched on. settingInt falls back to 0 in
  // the same way.
  bool v = true;
  // A direct call is required, as a queued one could not deliver a return value. The method is
  // looked up by name, so "settingBool" must be a slot or invokable of the receiver that takes a
  // QString.
  QMetaObject::invokeMethod(m_receiver, "settingBool", Qt::DirectConnection, Q_RETURN_ARG(bool, v),
                            Q_ARG(QString, QString::fromLatin1(key)));
  return v;
}

int QControlGroup::settingInt(const char* key) const
{
  int v = 0;
  QMetaObject::invokeMethod(m_receiver, "settingInt", Qt::DirectConnection, Q_RETURN_ARG(int, v),
                            Q_ARG(QString, QString::fromLatin1(key)));
  return v;
}

// The argument type has to match the slot's parameter, hence one overload for bool and one for
// double. Callers write 1.0 and not 1, since an int converts equally well to both and would be
// ambiguous between the two.
void QControlGroup::callReceiver(const char* slot, bool v)
{
  QMetaObject::invokeMethod(m_receiver, slot, Qt::DirectConnection, Q_ARG(bool, v));
}

void QControlGroup::callReceiver(const char* slot, double v)
{
  QMetaObject::invokeMethod(m_receiver, slot, Qt::DirectConnection, Q_ARG(double, v));
}

// Reads one stored value, shows it in the box and then tells the receiver. The last step happens
// even if the box already had that state, when toggled would stay silent, so the receiver ends up
// in step in each case. A null box is allowed: the receiver is still told.
void QControlGroup::applyBox(QCheckBox* box, const char* key, const char* slot)
{
  const bool v = settingBool(key);
  if (box) {
    // The box's own connection would tell the receiver a second time.
    const QSignalBlocker quiet(box);
    box->setChecked(v);
  }
  callReceiver(slot, v);
}

void QControlGroup::applySettings()
{
  // Applying runs straight through: no events are taken midway (a queued
  // click could switch the type under it), and an apply started from a
  // slot this one reached is refused.
  if (m_applying) return;
  // Cleared again only on the last line, so nothing in between may return early; otherwise all
  // later applies would be refused. The cases of the switch leave by break for that reason.
  m_applying = true;
  emit toggleUpdateDEVio(false);
  applyBox(m_chkGraticule, "graticule", "toggleGraticule");
  {
    const int v = settingInt("intensity");
    const QSignalBlocker quiet(m_sldIntensity);
    m_sldIntensity->setValue(v);
    // The blocker keeps the slider from calling this slot, so it is called by hand. That updates
    // the caption and emits the value even if the slider did not move.
    onIntestityValueChanged(v);
  }
  // buildControls makes no quality slider, so this part runs only where one exists; the same test
  // guards setQuality and onQualityValueChanged.
  if (m_sldQuality) {
    const int v = settingInt("quality");
    const QSignalBlocker quiet(m_sldQuality);
    m_sldQuality->setValue(v);
    onQualityValueChanged(v);
  }
  {
    const int v = settingInt("gratBrightness");
    const QSignalBlocker quiet(m_sldGratBrightness);
    m_sldGratBrightness->setValue(v);
    onGratBrightnessValueChanged(v);
  }
  applyBox(m_chk8BitProcessing, "8bitprocessing", "toggle8BitProcessing");
  applyBox(m_chkActiveRegion, "activeregion", "toggleActiveRegion");
  applyBox(m_chkGraphicSafe, "graphicsafe", "toggleGraphicSafe");
  applyBox(m_chkPictureFrame, "pictureframe", "togglePictureFrame");
  applyBox(m_chkActionSafe, "actionsafe", "toggleActionSafe");
  applyBox(m_chkTitleSafe, "titlesafe", "toggleTitleSafe");
  // Magnification and pan are not read from the settings. Each apply puts them back to 1.0 and to
  // 0.5, the middle of the 0 to 1 pan range, and tells the receiver so just below.
  for (QDoubleSpinBox* b : {m_spinMag, m_spinPanX, m_spinPanY}) {
    const QSignalBlocker quiet(b);
    b->setValue(b == m_spinMag ? 1.0 : 0.5);
  }
  callReceiver("magChanged", 1.0);
  callReceiver("panXChanged", 0.5);
  callReceiver("panYChanged", 0.5);
  switch (m_scopeType) {
  case 2:
    applyBox(m_chkOnlyLuma, "onlyluma", "toggleOnlyLuma");
    applyBox(m_chkParade, "parade", "toggleParade");
    applyBox(m_chkWhiteScope, "scopewhite", "toggleWhiteScope");
    applyBox(m_chkLowPass, "lowpass", "toggleLowPass");
    applyBox(m_chkComposite, "composite", "toggleComposite");
    break;
  case 3:
    applyBox(m_chkParade, "parade", "toggleParade");
    applyBox(m_chkFullScale, "fullscale", "toggleFullScale");
    applyBox(m_chkWhiteScope, "scopewhite", "toggleWhiteScope");
    applyBox(m_chkLowPass, "lowpass", "toggleLowPass");
    applyBox(m_chkComposite, "composite", "toggleComposite");
    break;
  // No stored value is applied for the histogram; the line only makes sure that the colour box of
  // another type is out of sight.
  case 4: m_chkColor->hide(); break;
  case 5:
    applyBox(m_chkTri601, "tri601", "toggleTri601");
    applyBox(m_chkTri709, "tri709", "toggleTri709");
    applyBox(m_chkTri2020, "tri2020", "toggleTri2020");
    applyBox(m_chkTriP3, "trianglep3", "toggleTriP3");
    applyBox(m_chkChromaInvert, "chromaticityinvert", "toggleChromaticityInvert");
    applyBox(m_chkChromaBlack, "chromaticityblack", "toggleChromaticityBlack");
    break;
  case 11: {
    const char* keys[] = {"xylissajous", "lissajous", "polar"};
    QRadioButton* buttons[] = {m_radLissajousXY, m_radLissajous, m_radPolar};
    bool flags[3];
    // All three are read before a button is touched, so nothing set off by the first change can
    // alter what the others are based on.
    for (int i = 0; i < 3; ++i) flags[i] = settingBool(keys[i]);
    for (int i = 0; i < 3; ++i) {
      const QSignalBlocker quiet(buttons[i]);
      buttons[i]->setChecked(flags[i]);
    }
    // These slots emit only for true, so the receiver is told which mode is on and hears nothing
    // about the ones that are off.
    onToggleLissajousxy(flags[0]);
    onToggleLissajous(flags[1]);
    onTogglePolar(flags[2]);
    break;
  }
  case 13: {
    const struct {
      QRadioGroup* group;
      const char* key;
      const char* item;
    } items[] = {{m_grpAmplitude, "amplog", "Amp Log"},        {m_grpAmplitude, "amplinear", "Amp Linear"},
                 {m_grpScale, "scalesqrt", "Scale Sqrt"},      {m_grpScale, "scalecbrt", "Scale Cbrt"},
                 {m_grpScale, "scalelog", "Scale Log"},        {m_grpScale, "scalerlog", "Scale RLog"},
                 {m_grpScale, "scalelinear", "Scale Linear"}};
    // The item name passes through tr, as it did when the group was filled, so both sides use the
    // same text in any language.
    for (const auto& i : items) i.group->setItemChecked(tr(i.item), settingBool(i.key));
    break;
  }
  case 14: case 15: case 16: case 17: case 18: break;
  // Serves the types without a case of their own, such as 0, 1, 6 and 12. Only type 1 shows these
  // boxes, yet the receiver gets the values for the others as well.
  default: {
    applyBox(m_chkMarks100, "marks100", "toggleMarks100");
    applyBox(m_chkMarks75, "marks75", "toggleMarks75");
    applyBox(m_chkAngleMarker, "anglemarker", "toggleAngleMarker");
    applyBox(m_chkSkinTone, "skintone", "toggleSkinTone");
    // "lines" is stored as the negation of the "Connect" box.
    const bool connectLines = !settingBool("lines");
    {
      const QSignalBlocker quiet(m_chkLines);
      m_chkLines->setChecked(connectLines);
    }
    callReceiver("toggleLines", connectLines);
    applyBox(m_chkLowPass, "lowpass", "toggleLowPass");
    applyBox(m_chkColor, "color", "toggleColor");
    break;
  }
  }
  emit toggleUpdateDEVio(true);
  m_applying = false;
}

// ---- quiet setters ------------------------------------------------------

QCheckBox* QControlGroup::checkBox(const QString& key) const
{
  const struct {
    const char* pattern;
    QCheckBox* box;
  } boxes[] = {{"graticule", m_chkGraticule},
               {"connect", m_chkLines},
               {"actionsafe", m_chkActionSafe},
               {"titlesafe", m_chkTitleSafe},
               {"graphicsafe", m_chkGraphicSafe},
               {"pictureframe", m_chkPictureFrame},
               {"activeregion", m_chkActiveRegion},
               {"8bitprocessing", m_chk8BitProcessing},
               {"marks100", m_chkMarks100},
               {"marks75", m_chkMarks75},
               {"lines", m_chkLines},
               {"tri601", m_chkTri601},
               {"tri709", m_chkTri709},
               {"tri2020", m_chkTri2020},
               {"trianglep3", m_chkTriP3},
               {"chromaticityinvert", m_chkChromaInvert},
               {"chromaticityblack", m_chkChromaBlack},
               {"anglemarker", m_chkAngleMarker},
               {"skintone", m_chkSkinTone},
               {"lumastick", m_chkLumaStick},
               {"parade", m_chkParade},
               {"onlyluma", m_chkOnlyLuma},
               {"histogramtype", nullptr},
               {"color", m_chkColor},
               {"fullscale", m_chkFullScale},
               {"scopewhite", m_chkWhiteScope},
               {"lowpass", m_chkLowPass},
               {"composite", m_chkComposite},
               {"showcurve", m_chkShowCurve},
               {"waveresolution", m_chkWaveResolution}};
  for (const auto& b : boxes)
    if (key.contains(QLatin1String(b.pattern))) return b.box;
  return nullptr;
}

// Keys must match exactly here, unlike in checkBox. Several differ from the member they stand for:
// "audvtype" is the display list, "audmeterconfig" the config list and "audmeteroffset" the offset
// list. An unknown key gives null.
QComboBox* QControlGroup::list(const QString& key) const
{
  const struct {
    const char* key;
    QComboBox* list;
  } lists[] = {{"histogramtype", m_cmbHistogramType}, {"mvscale", m_cmbMvScale},       {"nitsscale", m_cmbNitsScale},
               {"hilox2", m_cmbHiLoX2},               {"wavechannel", m_cmbWaveChannel}, {"wavefunction", m_cmbWaveFunction},
               {"wavewindow", m_cmbWaveWindow},       {"wavescale", m_cmbWaveScale},     {"spectrumscale", m_cmbSpectrumScale},
               {"audvtype", m_cmbWaveDisplay},        {"audmeterconfig", m_cmbWaveConfig}, {"audmeteroffset", m_cmbWaveOffset}};
  for (const auto& l : lists)
    if (key == QLatin1String(l.key)) return l.list;
  return nullptr;
}

// Uses the same keys as list for the captions that belong to lists, and adds those of the spin
// boxes and the two headings. A new list needs an entry in both tables.
QLabel* QControlGroup::caption(const QString& key) const
{
  const struct {
    const char* key;
    QLabel* label;
  } captions[] = {{"histogramtype", m_lblHistogramType}, {"mvscale", m_lblMvScale},       {"nitsscale", m_lblNitsScale},
                  {"hilox2", m_lblHiLoX2},               {"wavechannel", m_lblWaveChannel}, {"wavefunction", m_lblWaveFunction},
                  {"wavewindow", m_lblWaveWindow},       {"wavescale", m_lblWaveScale},     {"spectrumscale", m_lblSpectrumScale},
                  {"audvtype", m_lblWaveDisplay},        {"audmeterconfig", m_lblWaveConfig}, {"audmeteroffset", m_lblWaveOffset},
                  {"mag", m_lblMag},                     {"panx", m_lblPanX},               {"pany", m_lblPanY},
                  {"calibration", m_lblCalibration},     {"emulation", m_lblEmulation}};
  for (const auto& c : captions)
    if (key == QLatin1String(c.key)) return c.label;
  return nullptr;
}

// Shows a value in the matching control without telling the receiver. The key is first reduced to
// one known pattern, which is then tried as a list, a radio button, a group item and finally a
// check box. A key without a known pattern has no effect.
void QControlGroup::setOption(const QString& key, bool value)
{
  // The first pattern the key contains decides ("showparade" is "parade").
  const char* const patterns[] = {
      "graticule",  "connect",    "actionsafe",  "titlesafe",   "graphicsafe",  "pictureframe", "activeregion",
      "8bitprocessing", "marks100", "marks75",   "lines",       "tri601",       "tri709",       "tri2020",
      "trianglep3", "chromaticityinvert", "chromaticityblack", "anglemarker", "skintone", "lumastick", "parade",
      "onlyluma",   "histogramtype", "color",    "fullscale",   "scopewhite",   "lowpass",      "composite",
      "xylissajous", "lissajous", "polar",       "amplinear",   "amplog",       "scalelinear",  "scalesqrt",
      "scalecbrt",  "scalelog",   "scalerlog",   "zoomlevel",   "mvscale",      "nitsscale",    "hilox2",
      "wavechannel", "wavefunction", "wavemono", "wavestereo",  "wavewindow",   "waveresolution", "wavescale",
      "audvtype",   "audmeterconfig", "audmeteroffset"};
  QString hit;
  // Order matters where one pattern contains another: "xylissajous" has to come before
  // "lissajous", or the XY button could not be reached.
  for (const char* p : patterns)
    if (key.contains(QLatin1String(p))) {
      hit = QLatin1String(p);
      break;
    }
  if (hit.isEmpty() || hit == QLatin1String("zoomlevel")) return;
  // Each control is set with its signals held, so the receiver does not
  // hear its own change back.
  if (QComboBox* l = list(hit)) {
    const QSignalBlocker quiet(l);
    // A flag can only choose between the first two rows: "mvscale" with true selects "MV", with
    // false "DIGITAL". Other rows need setListOption.
    l->setCurrentIndex(value ? 1 : 0);
    return;
  }
  if (hit == QLatin1String("xylissajous") || hit == QLatin1String("lissajous") || hit == QLatin1String("polar")) {
    QRadioButton* b = hit == QLatin1String("polar") ? m_radPolar
                      : hit == QLatin1String("lissajous") ? m_radLissajous
                                                          : m_radLissajousXY;
    const QSignalBlocker quiet(b);
    // Qt ignores an attempt to uncheck the chosen button of an exclusive set, so false has an
    // effect only on a button that is already off; the choice moves by setting another one to
    // true.
    b->setChecked(value);
    return;
  }
  const struct {
    const char* key;
    QRadioGroup* group;
    const char* item;
  } items[] = {{"amplinear", m_grpAmplitude, "Amp Linear"}, {"amplog", m_grpAmplitude, "Amp Log"},
               {"scalelinear", m_grpScale, "Scale Linear"}, {"scalesqrt", m_grpScale, "Scale Sqrt"},
               {"scalecbrt", m_grpScale, "Scale Cbrt"},     {"scalelog", m_grpScale, "Scale Log"},
               {"scalerlog", m_grpScale, "Scale RLog"},     {"wavemono", m_grpWaveMono, "Mono"},
               {"wavestereo", m_grpWaveMono, "Stereo"}};
  for (const auto& i : items)
    if (hit == QLatin1String(i.key)) {
      i.group->setItemChecked(tr(i.item), value);
      return;
    }
  if (QCheckBox* box = checkBox(hit)) {
    const QSignalBlocker quiet(box);
    // These two keys hold the opposite of what the box shows, as in applySettings: a value of true
    // clears "Connect".
    const bool negated = hit == QLatin1String("connect") || hit == QLatin1String("lines");
    box->setChecked(negated ? !value : value);
  }
}

void QControlGroup::setListOption(const QString& key, int position)
{
  QComboBox* l = list(key);
  // An unknown key or a row outside the list leaves the selection alone. That includes -1, which
  // Qt would take as "nothing selected", and row 3 of the three-row "mvscale" list.
  if (!l || position < 0 || position >= l->count()) return;
  const QSignalBlocker quiet(l);
  l->setCurrentIndex(position);
}

// Answers for the two chromaticity boxes only; a key for any other option gives false, whatever
// its box shows.
bool QControlGroup::isOptionChecked(const QString& key) const
{
  if (key.contains(QLatin1String("chromaticityinvert"))) return m_chkChromaInvert->isChecked();
  if (key.contains(QLatin1String("chromaticityblack"))) return m_chkChromaBlack->isChecked();
  return false;
}

void QControlGroup::setIntensity(int v)
{
  const QSignalBlocker quiet(m_sldIntensity);
  m_sldIntensity->setValue(v);
  // The number is read back from the slider, which limits it to 0 to 100: setIntensity(130) shows
  // "100 %". The caption has to be written here because the blocked signal does not reach
  // onIntestityValueChanged.
  m_lblIntensity->setText(tr("Intensity : %1 %").arg(m_sldIntensity->value()));
}

void QControlGroup::setQuality(int v)
{
  // The slider's test also covers the label used below, as the two belong together.
  if (!m_sldQuality) return;
  const QSignalBlocker quiet(m_sldQuality);
  m_sldQuality->setValue(v);
  m_lblQuality->setText(tr("Quality : %1 %").arg(m_sldQuality->value()));
}

void QControlGroup::setGratBrightness(int v)
{
  const QSignalBlocker quiet(m_sldGratBrightness);
  m_sldGratBrightness->setValue(v);
  m_lblGratBrightness->setText(tr("Graticule Brightness : %1 %").arg(m_sldGratBrightness->value()));
}

// Changes the list only: the receiver is not told, and an index outside the list is ignored.
void QControlGroup::setHistogramType(int index) { setListOption(QStringLiteral("histogramtype"), index); }

// These three set the box without blocking it, so a changed value goes on to the receiver's
// magChanged, panXChanged or panYChanged. Setting the value it already has emits nothing.
void QControlGroup::setMag(double v) { m_spinMag->setValue(v); }
void QControlGroup::setPanX(double v) { m_spinPanX->setValue(v); }
void QControlGroup::setPanY(double v) { m_spinPanY->setValue(v); }

// ---- slots --------------------------------------------------------------

void QControlGroup::onIntestityValueChanged(int v)
{
  // The caption is written before the signal goes out, so it is already right when the receiver
  // reacts.
  m_lblIntensity->setText(tr("Intensity : %1 %").arg(v));
  emit intensity(v);
}

void QControlGroup::onQualityValueChanged(int v)
{
  if (!m_sldQuality) return;
  m_lblQuality->setText(tr("Quality : %1 %").arg(v));
  emit quality(v);
}

void QControlGroup::onGratBrightnessValueChanged(int v)
{
  m_lblGratBrightness->setText(tr("Graticule Brightness : %1 %").arg(v));
  emit gratBrightness(v);
}

// Does not hold the slider's signals, unlike setIntensity: a changed value runs through
// onIntestityValueChanged and reaches the receiver before the caption is written here.
void QControlGroup::SetIntesitySlider(long v)
{
  m_sldIntensity->setValue(int(v));
  m_lblIntensity->setText(QStringLiteral("Intensity : %1 %").arg(v));
}

// Defines slots for choices of which one is active. The button that goes off is not reported: only
// true is passed on, and nothing while the panel is being built. The second macro below passes on
// each value, including false and 0.
#define LUMRIX_ON_TRUE(slot, signal)   \
  void QControlGroup::slot(bool v)     \
  {                                    \
    if (m_built && v) emit signal(true); \
  }
LUMRIX_ON_TRUE(onToggleLowPass, toggleLowPass)
LUMRIX_ON_TRUE(onToggleComposite, toggleComposite)
LUMRIX_ON_TRUE(onToggleLissajousxy, toggleLissajousxy)
LUMRIX_ON_TRUE(onToggleLissajous, toggleLissajous)
LUMRIX_ON_TRUE(onTogglePolar, togglePolar)
LUMRIX_ON_TRUE(onToggleAmpLinear, toggleAmpLinear)
LUMRIX_ON_TRUE(onToggleAmpLog, toggleAmpLog)
LUMRIX_ON_TRUE(onToggleScaleLinear, toggleScaleLinear)
LUMRIX_ON_TRUE(onToggleScaleSqrt, toggleScaleSqrt)
LUMRIX_ON_TRUE(onToggleScaleCbrt, toggleScaleCbrt)
LUMRIX_ON_TRUE(onToggleScaleLog, toggleScaleLog)
LUMRIX_ON_TRUE(onToggleScaleRLog, toggleScaleRLog)
#undef LUMRIX_ON_TRUE

#define LUMRIX_PASS_ON(slot, type, signal) \
  void QControlGroup::slot(type v)         \
  {                                        \
    if (m_built) emit signal(v);           \
  }
LUMRIX_PASS_ON(onToggleMvScale, int, toggleMvScale)
LUMRIX_PASS_ON(onToggleNITSScale, int, toggleNITSScale)
LUMRIX_PASS_ON(onToggleHiLoX2, int, toggleWaveHiLoX2)
LUMRIX_PASS_ON(ontoggleWaveChannel, int, toggleWaveChannel)
LUMRIX_PASS_ON(ontoggleWaveFunction, int, toggleWaveFunction)
LUMRIX_PASS_ON(ontoggleWaveWindow, int, toggleWaveWindow)
LUMRIX_PASS_ON(ontoggleWaveScale, int, toggleWaveScale)
LUMRIX_PASS_ON(ontoggleWaveDisplay, int, toggleWaveDisplay)
LUMRIX_PASS_ON(ontoggleWaveConfig, int, toggleWaveConfig)
LUMRIX_PASS_ON(ontoggleWaveOffset, int, toggleWaveOffset)
LUMRIX_PASS_ON(ontoggleWaveMono, bool, toggleWaveMono)
LUMRIX_PASS_ON(ontoggleWaveStereo, bool, toggleWaveStereo)
LUMRIX_PASS_ON(ontoggleWaveResolution, bool, toggleWaveResolution)
#undef LUMRIX_PASS_ON

void QControlGroup::onToggleZoomX1()
{
  // The two fixed factors are sent as they are; only the custom value needs the range check in
  // customZoom.
  if (m_built) emit toggleZoom(1.0);
}

void QControlGroup::onToggleZoomX2()
{
  if (m_built) emit toggleZoom(2.0);
}

void QControlGroup::onToggleZoomCustom() { customZoom(); }
void QControlGroup::onEditZoomCustom() { customZoom(); }

void QControlGroup::customZoom()
{
  if (!m_built) return;
  // Text that is not a number converts to 0, and so ends up as 0.25 through the lower limit below.
  // An entry of 1.5 is used unchanged, and 7 becomes 5.0.
  double v = m_grpZoom->itemValue(tr("Custom")).toString().toDouble();
  // The magnification box's range.
  if (v < 0.25) {
    v = 0.25;
    // Written back so that the field shows the factor really in use. The limits repeat those given
    // to the magnification box in buildControls and have to change with them.
    m_grpZoom->setItemValue(tr("Custom"), v);
  } else if (v > 5.0) {
    v = 5.0;
    m_grpZoom->setItemValue(tr("Custom"), v);
  }
  emit toggleZoom(v);
}

// ---- look ---------------------------------------------------------------

void QControlGroup::applyTheme()
{
  // Kept within 0 to 255 so that the alpha values below stay valid: a dim of 100 gives an alpha of
  // 155, and anything above 255 counts as fully dimmed.
  const int d = qBound(0, getDim(), 255);
  QString caption;
  appendStyleColor(caption, "color", QColor(234, 234, 234, 255 - d));
  appendStyleColor(caption, "background-color", QColor(240, 240, 240, 0));
  appendStyleColor(caption, "border-color", QColor(0, 0, 0, 255 - d));
  for (QLabel* l : {m_lblMag, m_lblPanX, m_lblPanY, m_lblGratBrightness, m_lblIntensity})
    if (l) l->setStyleSheet(caption);
  const QString spin = spinSheet();
  for (QDoubleSpinBox* b : {m_spinMag, m_spinPanX, m_spinPanY})
    if (b) b->setStyleSheet(spin);
}

void QControlGroup::paintEvent(QPaintEvent*)
{
  // Qt paints the child widgets after their parent, so what is drawn here lies behind all the
  // controls.
  QPainter p(this);
  // With a pen, drawRect would add an outline reaching one pixel past the given width and height;
  // the fill alone covers the panel exactly.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 255));
  p.drawRect(0, 0, width(), height());
  p.setPen(QColor(234, 234, 234, 255));
  p.setBrush(Qt::NoBrush);
  p.setFont(getThemeFont(QStringLiteral("normal"), 14));
  // The heading is painted text and not a label. Its place comes from layoutControls, which puts
  // it above the safe area boxes.
  p.drawText(m_nextRect, Qt::AlignLeft | Qt::AlignVCenter, tr("video markers"));
  // Comes last so that the dimming lies over both background and heading.
  kvDrawDim(&p, rect());
}

// Both events lead to the same full layout, which starts from the current size each time and keeps
// no positions from before.
void QControlGroup::resizeEvent(QResizeEvent*) { layoutControls(); }
void QControlGroup::showEvent(QShowEvent*) { layoutControls(); }

void QControlGroup::layoutControls()
{
  if (!m_built) return;
  const int W = width(), H = height();
  const bool safe = m_btnSafe->isVisibleTo(this);
  const QRect picture(W - 152, 8, 144, 32);
  const QRect vector = m_hidePicture ? picture : picture.translated(0, 36);
  QRect wave = vector.translated(0, 36);
  if (safe) wave.setWidth(72);
  const QRect rgb = safe ? wave.translated(74, 0) : wave.translated(0, 36);
  const QRect histogram = safe ? vector.translated(0, 72) : rgb.translated(0, 36);
  const QRect gamut = histogram.translated(0, 36);
  QRect safeRect = gamut.translated(0, 36);
  safeRect.setWidth(72);
  const QRect data = safe ? safeRect.translated(74, 0) : gamut.translated(0, 36);
  const QRect setup = gamut.translated(0, 72);
  const QRect scale = setup.translated(0, 36);
  const QRect status = gamut.translated(0, 36);
  const QRect audVector = status.translated(0, 36);
  const QRect audPhase = audVector.translated(0, 36);
  const QRect audHisto = audPhase.translated(0, 36);
  const QRect audWave = audHisto.translated(0, 36);
  const QRect audSpectrum = audVector.translated(148, 0);
  const QRect audMeters = audSpectrum.translated(0, 36);
  const QRect audLoudness = audMeters.translated(0, 36);
  const QRect audSurround = audLoudness.translated(0, 36);
  const QRect zoom(audWave.left(), audWave.top() + audWave.height() + 6, audWave.width(), 80);
  QRect zoomRect = zoom;
  if (audSpectrum.right() >= W) {
    // The second audio column would lie outside the panel: every shown
    // type button goes into the one column instead, closer together.
    QList<QFontButton*> shown;
    for (QFontButton* b : {m_btnPicture, m_btnVector, m_btnWave, m_btnWaveRGB, m_btnHistogram, m_btnGamut, m_btnSafe,
                           m_btnData, m_btnSetup, m_btnStatus, m_btnAudVector, m_btnAudPhase, m_btnAudHisto,
                           m_btnAudWave, m_btnAudSpectrum, m_btnAudMeters, m_btnAudLoudness, m_btnAudSurround})
      if (!b->isHidden()) shown.append(b);
    // The zoom buttons need three rows of 25 below them, and the column
    // keeps the 8 px it has at the top free at the bottom too (without it
    // "Custom" sat on the panel's edge); a button's body leaves a pixel free
    // above and below, so buttons may touch.
    const int pitch = qMin(36, (H - 8 - 2 - 75 - 8) / qMax(1, shown.size()));
    // At the full pitch of 36 a button is 32 high, which leaves 4 px between two; below 33 it
    // fills its pitch.
    const int high = qMin(32, pitch);
    int top = 8;
    for (QFontButton* b : shown) {
      b->setGeometry(W - 152, top, 144, high);
      top += pitch;
    }
    // top already points one row past the last button, so this steps back to that button's lower
    // edge and adds the gap. For 10 buttons at pitch 36: 368 - 36 + 32 + 6 = 370.
    const int zoomTop = top - pitch + high + (pitch < 36 ? 2 : 6);
    // The height is cut where the panel ends, so the group does not reach over the lower edge.
    zoomRect = QRect(W - 152, zoomTop, 144, qMin(80, H - zoomTop));
    m_grpZoom->setGeometry(zoomRect);
  } else {
    m_btnPicture->setGeometry(picture);
    m_btnVector->setGeometry(vector);
    m_btnWave->setGeometry(wave);
    m_btnWaveRGB->setGeometry(rgb);
    m_btnHistogram->setGeometry(histogram);
    m_btnGamut->setGeometry(gamut);
    m_btnSafe->setGeometry(safeRect);
    m_btnData->setGeometry(data);
    m_btnSetup->setGeometry(setup);
    m_btnScale->setGeometry(scale);
    m_btnStatus->setGeometry(status);
    m_btnAudVector->setGeometry(audVector);
    m_btnAudPhase->setGeometry(audPhase);
    m_btnAudHisto->setGeometry(audHisto);
    m_btnAudWave->setGeometry(audWave);
    m_btnAudSpectrum->setGeometry(audSpectrum);
    m_btnAudMeters->setGeometry(audMeters);
    m_btnAudLoudness->setGeometry(audLoudness);
    m_btnAudSurround->setGeometry(audSurround);
    m_grpZoom->setGeometry(zoom);
  }

  // Magnification and pan, left of the wave button.
  const bool wide = dpiPadding() >= 1;
  // Read only now, after the buttons were placed, since the magnification and pan column follows
  // the wave button wherever it went.
  const QRect waveAt = m_btnWave->geometry();
  const QRect mag = wide ? QRect(waveAt.left() - 80, waveAt.top() + 3, 64, waveAt.height() - 6)
                         : QRect(waveAt.left() - 60, waveAt.top() + 3, 56, waveAt.height() - 6);
  m_spinMag->setGeometry(mag);
  m_lblMag->setGeometry(mag.left(), mag.top() - 28, mag.width(), 24);
  // QRect::bottom() is the last row inside the rectangle, so adding 6 leaves 5 free pixels. Each
  // box and caption hangs on the one above, and moving the first moves the whole stack.
  m_lblPanX->setGeometry(mag.left(), mag.bottom() + 6, mag.width(), 24);
  m_spinPanX->setGeometry(mag.left(), m_lblPanX->geometry().bottom() + 4, mag.width(), mag.height());
  m_lblPanY->setGeometry(mag.left(), m_spinPanX->geometry().bottom() + 6, mag.width(), 24);
  m_spinPanY->setGeometry(mag.left(), m_lblPanY->geometry().bottom() + 4, mag.width(), mag.height());

  // Option rows: 18 high, 25 apart, from the top of the picture button.
  const int C = W - 152;
  // Row 0 starts at 8, row 1 at 33 and row 7 at 183. Controls placed on the same row at the same x
  // belong to different types and are never shown together by showControlsForType, which has to be
  // kept in mind when a type gets a new option.
  auto row = [](int r) { return 8 + 25 * r; };
  // A caption and its list: the caption as wide as its text, the list after
  // it and as wide as its longest entry, within the option area.
  auto placeList = [C](QLabel* caption, QComboBox* list, int listX, int y) {
    // At least 80 wide, so short captions line up their lists at the same x; 4 px are added to the
    // measured text.
    const int captionWidth = qMax(80, caption->fontMetrics().horizontalAdvance(caption->text()) + 4);
    caption->setGeometry(8, y, captionWidth, 18);
    int entries = 0;
    for (int i = 0; i < list->count(); ++i)
      entries = qMax(entries, list->fontMetrics().horizontalAdvance(list->itemText(i)));
    // A long caption pushes its list to the right: a width of 80 ends at 90 and leaves listX 93 in
    // force, while one of 120 moves the list to 130.
    const int x = qMax(listX, 8 + captionWidth + 2);
    // For a panel 420 wide, C is 268, so a list at x 93 has room for 171 px; entries 100 px wide
    // give a list of 130. The minimum of 120 wins over the room available.
    list->setGeometry(x, y, qMax(120, qMin(entries + 30, C - 4 - x)), 18);
  };
  for (QWidget* w : {static_cast<QWidget*>(m_chkGraticule)}) w->setGeometry(8, row(0), C, 18);
  m_chkLowPass->setGeometry(141, row(0), C, 18);
  placeList(m_lblWaveScale, m_cmbWaveScale, 93, row(0));
  placeList(m_lblWaveDisplay, m_cmbWaveDisplay, 93, row(0));
  for (QWidget* w : {static_cast<QWidget*>(m_chkMarks100), static_cast<QWidget*>(m_chkTri601),
                     static_cast<QWidget*>(m_chkParade), static_cast<QWidget*>(m_radLissajousXY)})
    w->setGeometry(8, row(1), C, 18);
  // Beside "Show Parade", clear of its text.
  const int paradeEnd = 8 + m_chkParade->fontMetrics().horizontalAdvance(m_chkParade->text()) + 26;
  m_chkComposite->setGeometry(qMax(93, paradeEnd), row(1), C, 18);
  // Within the option area: wider, the group would lie over the type
  // buttons beside it and take their clicks.
  m_grpAmplitude->setGeometry(8, row(1), C - 12, 43);
  placeList(m_lblWaveConfig, m_cmbWaveConfig, 93, row(1));
  placeList(m_lblWaveChannel, m_cmbWaveChannel, 93, row(1));
  for (QWidget* w : {static_cast<QWidget*>(m_chkMarks75), static_cast<QWidget*>(m_chkTri709),
                     static_cast<QWidget*>(m_radLissajous), static_cast<QWidget*>(m_chkOnlyLuma),
                     static_cast<QWidget*>(m_chkFullScale)})
    w->setGeometry(8, row(2), C, 18);
  placeList(m_lblWaveOffset, m_cmbWaveOffset, 93, row(2));
  m_grpWaveMono->setGeometry(8, row(2), 200, 18);
  for (QWidget* w : {static_cast<QWidget*>(m_chkAngleMarker), static_cast<QWidget*>(m_chkTri2020),
                     static_cast<QWidget*>(m_radPolar), static_cast<QWidget*>(m_chkWhiteScope)})
    w->setGeometry(8, row(3), C, 18);
  placeList(m_lblWaveWindow, m_cmbWaveWindow, 93, row(3));
  m_lblHistogramType->setGeometry(8, 28, 80, 18);
  m_cmbHistogramType->setGeometry(8, 48, 120, 18);
  // Below the amplitude group (at 62 its first row covered "Amp Log").
  m_grpScale->setGeometry(8, m_grpAmplitude->geometry().bottom() + 8, 182, 118);
  for (QCheckBox* b : {m_chkSkinTone, m_chkTriP3}) b->setGeometry(8, row(4), C, 18);
  placeList(m_lblWaveFunction, m_cmbWaveFunction, 93, row(4));
  for (QCheckBox* b : {m_chkLumaStick, m_chkChromaInvert, m_chkColor}) b->setGeometry(8, row(5), C, 18);
  m_chkWaveResolution->setGeometry(8, row(5), 200, 18);
  placeList(m_lblMvScale, m_cmbMvScale, 88, row(5));
  // The calibration block has fixed coordinates instead of rows. It appears only with the
  // histogram type, below that type's list, which ends at 66, and may use the space where types 1
  // to 3 have the intensity slider.
  m_lblCalibration->setGeometry(8, 68, 180, 18);
  m_btnCalibSet->setGeometry(8, 93, 90, 30);
  m_btnCalibReset->setGeometry(158, 93, 90, 30);
  m_btnCalibLoad->setGeometry(8, 122, 90, 30);
  m_btnCalibSave->setGeometry(158, 122, 90, 30);
  for (QCheckBox* b : {m_chkLines, m_chkChromaBlack}) b->setGeometry(8, row(6), C, 18);
  placeList(m_lblSpectrumScale, m_cmbSpectrumScale, 93, row(6));
  placeList(m_lblNitsScale, m_cmbNitsScale, 88, row(6));
  m_lblEmulation->setGeometry(8, 153, 90, 18);
  m_btnEmuReset->setGeometry(8, 178, 90, 30);
  m_btnEmuLoad->setGeometry(158, 178, 90, 30);
  placeList(m_lblHiLoX2, m_cmbHiLoX2, 88, row(7));
  m_chkShowCurve->setGeometry(28, 213, 90, 18);
  m_btnCurveSet->setGeometry(8, 238, 60, 30);
  m_btnCurveReset->setGeometry(68, 238, 60, 30);
  m_btnCurveLoad->setGeometry(128, 238, 60, 30);
  m_btnCurveSave->setGeometry(188, 238, 60, 30);
  m_lblIntensity->setGeometry(8, 252, C, 18);
  m_sldIntensity->setGeometry(24, 275, picture.width(), 16);

  // Bottom block, on the lower edge.
  const int up = m_chk8BitProcessing ? 25 : 0;
  m_sldGratBrightness->setGeometry(32, H - 27, 170, 16);
  // Wide enough for the longest reading: 214 px clips it at 96 dpi.
  const int longest = m_lblGratBrightness->fontMetrics().horizontalAdvance(tr("Graticule Brightness : %1 %").arg(100));
  m_lblGratBrightness->setGeometry(16, H - 50, qMax(wide ? 234 : 214, longest), 18);
  if (m_chk8BitProcessing) m_chk8BitProcessing->setGeometry(16, H - 75, 144, 18);
  // Two boxes a row; the right one must end before the type column (the
  // audio buttons reach down beside it). Where the font is too wide for
  // both at their places, the right box moves left and, failing that, the
  // five boxes take a smaller font.
  const int columnLeft = W - 152 - 4;
  // The preferred x of the right boxes; it also stays in use when scaleForDpi gives less than 7
  // points and the loop does not run.
  int right = 149;
  // Starts from the full size on each layout, so a font made smaller in a narrow panel grows back
  // once there is room.
  for (int points = scaleForDpi(12, true); points >= 7; --points) {
    QFont f = m_chkActionSafe->font();
    f.setPointSize(points);
    const QFontMetrics fm(f);
    auto need = [&](QCheckBox* b) { return fm.horizontalAdvance(b->text()) + 22; };
    const int leftEnd = 16 + qMax(need(m_chkGraphicSafe), need(m_chkActionSafe));
    const int rightNeed = qMax(need(m_chkPictureFrame), need(m_chkTitleSafe));
    // With W at 420, columnLeft is 264. A need of 130 gives x 134, which fits if the left boxes
    // end at 126; a need of 145 gives 119, and the next smaller size is tried.
    right = qMin(149, columnLeft - rightNeed);
    if (right >= leftEnd || points == 7) {
      // Matters at 7 points, where the search stops even if the boxes do not fit: keeping the two
      // columns from overlapping then counts more than ending before the type buttons.
      right = qMax(right, leftEnd);
      // All five take the same size, though the active region box has no neighbour. The font is
      // set only where the size differs, so repeated layouts cause no needless font changes.
      for (QCheckBox* b : {m_chkActiveRegion, m_chkGraphicSafe, m_chkPictureFrame, m_chkActionSafe, m_chkTitleSafe})
        if (b->font().pointSize() != points) b->setFont(f);
      break;
    }
  }
  m_chkActiveRegion->setGeometry(16, H - 75 - up, 144, 18);
  m_chkGraphicSafe->setGeometry(16, H - 100 - up, 144, 18);
  m_chkPictureFrame->setGeometry(right, H - 100 - up, 144, 18);
  m_chkActionSafe->setGeometry(16, H - 125 - up, 144, 18);
  m_chkTitleSafe->setGeometry(right, H - 125 - up, 144, 18);
  // Kept for paintEvent, which draws the heading here, one row of 25 above the topmost boxes.
  m_nextRect = QRect(8, H - 150 - up, 152, 18);
}
