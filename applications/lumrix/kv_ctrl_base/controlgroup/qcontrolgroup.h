// The scope options panel of the scope layout dialog: a column of scope-type
// buttons at its right edge and, to their left, the options of the chosen
// scope type. Every control of every type is made once; a type switch shows
// the controls of that type, and the controls of different types share
// places. The panel talks to its receiver (the dialog, also its Qt parent)
// by slot name, so any object offering those slots can drive it.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QCustomSlider;
class QDoubleSpinBox;
class QFontButton;
class QLabel;
class QRadioButton;
class QRadioGroup;

class QControlGroup : public QWidget {
  Q_OBJECT
public:
  // Builds every control; with connectControls false the check boxes and
  // lists are made but tell the receiver nothing.
  QControlGroup(bool connectControls, QWidget* receiver);
  ~QControlGroup() override;

  // Switches to a scope type (0-6, 8-18), optionally applying the stored
  // settings of the receiver's selected tile. False only when the type is
  // already shown; a type that cannot be chosen changes nothing.
  bool setScopeType(int type, bool applySettings);
  int scopeType() const { return m_scopeType; }
  void configureTypeButtons(bool hidePicture, bool hideSetup, bool hideSafe, bool hideData);
  // The thirteen histogram calibration, emulation and curve controls.
  void setControlsVisible(bool visible);
  void applyTheme();

  // Quiet setters: the receiver does not hear these changes.
  void setIntensity(int v);
  void setQuality(int v);
  void setGratBrightness(int v);
  void setHistogramType(int index);
  void setOption(const QString& key, bool value);
  // A list option by the value the store keeps for it (a position or the
  // position's mapped value); a value no entry stands for changes nothing.
  void setListOption(const QString& key, int stored);
  bool isOptionChecked(const QString& key) const;
  // Not quiet: the spin box tells the receiver as a user edit would.
  void setMag(double v);
  void setPanX(double v);
  void setPanY(double v);

  // False while the controls are being made: nothing reaches the receiver.
  bool isBuilt() const { return m_built; }
  bool isApplying() const { return m_applying; }
  QRect nextRect() const { return m_nextRect; }

  // The controls, for the dialog and for tests.
  QFontButton* typeButton(int type) const;
  QCheckBox* checkBox(const QString& key) const;
  QComboBox* list(const QString& key) const;
  QWidget* calibrationControl(int i) const;  // 0..12 in table order
  QRadioButton* audioVectorButton(int i) const;  // xy, lissajous, polar
  QRadioGroup* amplitudeGroup() const { return m_grpAmplitude; }
  QRadioGroup* scaleGroup() const { return m_grpScale; }
  QRadioGroup* zoomGroup() const { return m_grpZoom; }
  QRadioGroup* monoGroup() const { return m_grpWaveMono; }
  QDoubleSpinBox* magBox() const { return m_spinMag; }
  QDoubleSpinBox* panXBox() const { return m_spinPanX; }
  QDoubleSpinBox* panYBox() const { return m_spinPanY; }
  QCustomSlider* intensitySlider() const { return m_sldIntensity; }
  QCustomSlider* gratBrightnessSlider() const { return m_sldGratBrightness; }
  QLabel* intensityCaption() const { return m_lblIntensity; }
  QLabel* gratBrightnessCaption() const { return m_lblGratBrightness; }
  QLabel* caption(const QString& key) const;

signals:
  void intensity(int);
  void quality(int);
  void gratBrightness(int);
  void toggleLissajousxy(bool);
  void toggleLissajous(bool);
  void togglePolar(bool);
  void toggleAmpLinear(bool);
  void toggleAmpLog(bool);
  void toggleScaleLinear(bool);
  void toggleScaleSqrt(bool);
  void toggleScaleCbrt(bool);
  void toggleScaleLog(bool);
  void toggleScaleRLog(bool);
  void toggleUpdateDEVio(bool);
  void toggleZoom(double);
  void toggleLowPass(bool);
  void toggleComposite(bool);
  void toggleMvScale(int value);
  void toggleNITSScale(int value);
  void toggleWaveHiLoX2(int value);
  void toggleWaveChannel(int value);
  void toggleWaveFunction(int value);
  void toggleWaveMono(bool value);
  void toggleWaveStereo(bool value);
  void toggleWaveWindow(int value);
  void toggleWaveResolution(bool value);
  void toggleWaveScale(int value);
  void toggleWaveDisplay(int value);
  void toggleWaveConfig(int value);
  void toggleWaveOffset(int value);
  void PressedHistogram();

public slots:
  void onIntestityValueChanged(int v);
  void onQualityValueChanged(int v);
  void onGratBrightnessValueChanged(int v);
  void onSliderMoved(int) {}
  void onSliderCaptured() {}
  void onSliderReleased() {}
  void SetIntesitySlider(long v);
  void onToggleLowPass(bool v);
  void onToggleComposite(bool v);
  void onToggleLissajousxy(bool v);
  void onToggleLissajous(bool v);
  void onTogglePolar(bool v);
  void onToggleAmpLinear(bool v);
  void onToggleAmpLog(bool v);
  void onToggleScaleLinear(bool v);
  void onToggleScaleSqrt(bool v);
  void onToggleScaleCbrt(bool v);
  void onToggleScaleLog(bool v);
  void onToggleScaleRLog(bool v);
  void onToggleZoomX1();
  void onToggleZoomX2();
  void onToggleZoomCustom();
  void onEditZoomCustom();
  void onToggleMvScale(int v);
  void onToggleNITSScale(int v);
  void onToggleHiLoX2(int v);
  void ontoggleWaveChannel(int v);
  void ontoggleWaveFunction(int v);
  void ontoggleWaveMono(bool v);
  void ontoggleWaveStereo(bool v);
  void ontoggleWaveWindow(int v);
  void ontoggleWaveResolution(bool v);
  void ontoggleWaveScale(int v);
  void ontoggleWaveDisplay(int v);
  void ontoggleWaveConfig(int v);
  void ontoggleWaveOffset(int v);
  void onPressedHistogram() {}

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void buildControls(QWidget* receiver);
  void layoutControls();
  void highlightTypeButton(QFontButton* button);
  void showControlsForType();
  void applySettings();
  void customZoom();
  bool settingBool(const char* key) const;
  int settingInt(const char* key) const;
  // Sets a box quietly and tells the receiver's slot once.
  void applyBox(QCheckBox* box, const char* key, const char* slot);
  void callReceiver(const char* slot, bool v);
  void callReceiver(const char* slot, double v);

  void createLabel(QLabel*& out, const QString& text);
  void createCheckBox(QCheckBox*& out, const QString& text, QObject* receiver, const char* slot);
  void createComboBox(QComboBox*& out, QLabel*& caption, const QString& captionText, QObject* receiver,
                      const char* slot);
  void createFontButton(QFontButton*& out, const QString& text, QObject* receiver, const char* slot,
                        const QString& objectName);
  void createRadioButton(QRadioButton*& out, const QString& text, bool checked, const char* slot);
  QString comboStyleSheet() const;

  QRect m_nextRect;
  int m_scopeType = 19;
  bool m_hidePicture = false;
  QFontButton *m_btnPicture = nullptr, *m_btnVector = nullptr, *m_btnWave = nullptr, *m_btnWaveRGB = nullptr,
              *m_btnHistogram = nullptr, *m_btnGamut = nullptr, *m_btnSafe = nullptr, *m_btnData = nullptr,
              *m_btnSetup = nullptr, *m_btnScale = nullptr, *m_btnStatus = nullptr, *m_btnAudVector = nullptr,
              *m_btnAudPhase = nullptr, *m_btnAudHisto = nullptr, *m_btnAudWave = nullptr,
              *m_btnAudSpectrum = nullptr, *m_btnAudMeters = nullptr, *m_btnAudLoudness = nullptr,
              *m_btnAudSurround = nullptr;
  QCheckBox *m_chkGraticule = nullptr, *m_chkActionSafe = nullptr, *m_chkTitleSafe = nullptr,
            *m_chkGraphicSafe = nullptr, *m_chkPictureFrame = nullptr, *m_chkActiveRegion = nullptr,
            *m_chkMarks100 = nullptr, *m_chkMarks75 = nullptr, *m_chkAngleMarker = nullptr,
            *m_chkSkinTone = nullptr, *m_chkLumaStick = nullptr, *m_chkLines = nullptr, *m_chkTri601 = nullptr,
            *m_chkTri709 = nullptr, *m_chkTri2020 = nullptr, *m_chkTriP3 = nullptr,
            *m_chkChromaInvert = nullptr, *m_chkChromaBlack = nullptr, *m_chkParade = nullptr,
            *m_chkOnlyLuma = nullptr;
  // Never made: every use tests it.
  QCheckBox* m_chk8BitProcessing = nullptr;
  QLabel* m_lblHistogramType = nullptr;
  QComboBox* m_cmbHistogramType = nullptr;
  QCheckBox *m_chkColor = nullptr, *m_chkFullScale = nullptr, *m_chkWhiteScope = nullptr, *m_chkLowPass = nullptr,
            *m_chkComposite = nullptr;
  QLabel* m_lblCalibration = nullptr;
  QFontButton *m_btnCalibSet = nullptr, *m_btnCalibReset = nullptr, *m_btnCalibLoad = nullptr,
              *m_btnCalibSave = nullptr;
  QLabel* m_lblEmulation = nullptr;
  QFontButton *m_btnEmuReset = nullptr, *m_btnEmuLoad = nullptr;
  QCheckBox* m_chkShowCurve = nullptr;
  QFontButton *m_btnCurveSet = nullptr, *m_btnCurveReset = nullptr, *m_btnCurveLoad = nullptr,
              *m_btnCurveSave = nullptr;
  QLabel *m_lblMvScale = nullptr, *m_lblNitsScale = nullptr, *m_lblHiLoX2 = nullptr;
  QComboBox *m_cmbMvScale = nullptr, *m_cmbNitsScale = nullptr, *m_cmbHiLoX2 = nullptr;
  QRadioButton *m_radLissajousXY = nullptr, *m_radLissajous = nullptr, *m_radPolar = nullptr;
  QRadioGroup *m_grpAmplitude = nullptr, *m_grpScale = nullptr, *m_grpZoom = nullptr;
  QDoubleSpinBox* m_spinMag = nullptr;
  QLabel* m_lblMag = nullptr;
  QDoubleSpinBox* m_spinPanX = nullptr;
  QLabel* m_lblPanX = nullptr;
  QDoubleSpinBox* m_spinPanY = nullptr;
  QLabel* m_lblPanY = nullptr;
  QLabel* m_lblIntensity = nullptr;
  QCustomSlider* m_sldIntensity = nullptr;
  // Never made: every use tests it.
  QLabel* m_lblQuality = nullptr;
  QCustomSlider* m_sldQuality = nullptr;
  QLabel* m_lblGratBrightness = nullptr;
  QCustomSlider* m_sldGratBrightness = nullptr;
  QLabel* m_lblWaveChannel = nullptr;
  QComboBox* m_cmbWaveChannel = nullptr;
  QRadioGroup* m_grpWaveMono = nullptr;
  QLabel *m_lblWaveWindow = nullptr, *m_lblWaveFunction = nullptr;
  QComboBox *m_cmbWaveWindow = nullptr, *m_cmbWaveFunction = nullptr;
  QCheckBox* m_chkWaveResolution = nullptr;
  QLabel *m_lblWaveScale = nullptr, *m_lblSpectrumScale = nullptr, *m_lblWaveDisplay = nullptr,
         *m_lblWaveConfig = nullptr, *m_lblWaveOffset = nullptr;
  QComboBox *m_cmbWaveScale = nullptr, *m_cmbSpectrumScale = nullptr, *m_cmbWaveDisplay = nullptr,
            *m_cmbWaveConfig = nullptr, *m_cmbWaveOffset = nullptr;
  bool m_connectControls = true;
  bool m_built = false;
  // Set while stored settings are applied: a second apply started from a
  // slot the first one reached is refused.
  bool m_applying = false;
  QWidget* m_receiver = nullptr;
};
