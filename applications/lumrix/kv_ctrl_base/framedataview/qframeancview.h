// The ancillary-data packet view: one table row per distinct packet that
// came with the frames on screen (name, DID/SDID, whether it still comes,
// caption checksum, where it sits), the selected packet's header fields
// and its words in a sample grid below them.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QTableWidget;
class QTimer;
class QFrameDataView;

class QFrameAncView : public QWidget {
  Q_OBJECT
public:
  // Words kept of each packet.
  static constexpr int kCopyWords = 272;

  struct AncPacket {
    QString name, did, sdid, dc, type, field, line, status, format, sample, timecode;
    int32_t partialSum = 0;
    int32_t lastWord = 0;
    std::vector<uint16_t> copy = std::vector<uint16_t>(kCopyWords, 0);
    bool active = false;
    bool inactive = false;
  };

  QFrameAncView(const QRect& area, QWidget* parent);
  ~QFrameAncView() override;

  // One block of ancillary data: count words (one byte each); index the
  // word of a length field or 0; flags the frame's ancillary-data flags.
  // Nothing past count is read.
  void setData(const unsigned short* words, size_t count, unsigned long index, unsigned long flags);
  void teardown();

  // Parts for hosts and tests.
  QTableWidget* table() const { return m_table; }
  QFrameDataView* grid() const { return m_grid; }
  const std::vector<AncPacket>& packets() const { return m_packets; }
  int selectedRow() const { return m_selected; }
  // Detail label by its initial text ("DID: ", "Status: " ...); the value
  // labels as "status value", "activity value", "timecode value", "info".
  QLabel* label(const QString& key) const;
  int unrecognizedLogged() const { return m_unrecognizedLogged; }
  QTimer* activityTimer() const { return m_timer; }

  // The clock of the "Can't recognize" line (ms, monotonic); null restores
  // the default.
  static void setClock(int64_t (*clock)());

public slots:
  void clear();

protected slots:
  void onRowClicked(int row, int col = 0);
  void checkActivePackets();

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  void layoutDetails();
  void staleSweep();
  bool samePacket(const AncPacket& listed, const AncPacket& fresh) const;
  void logUnrecognized();

  std::vector<AncPacket> m_packets;
  QTableWidget* m_table = nullptr;
  QRect m_tableRect;
  std::vector<QLabel*> m_labels; // in the layout table's order
  QFrameDataView* m_grid = nullptr;
  QScrollArea* m_gridScroll = nullptr;
  QTimer* m_timer = nullptr;
  int m_selected = -1;
  int64_t m_lastUnrecognized = -1;
  int m_unrecognizedLogged = 0;
};
