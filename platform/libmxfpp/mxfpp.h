// C++ layer over the MXF write library: files with their partitions, header
// metadata whose sets are wrapped in objects made by factories keyed by set
// key, index table segments. Every failed library call throws MXFException
// with the failed call's text; objects own what they wrap.
#ifndef LUMRIX_LIBMXFPP_MXFPP_H
#define LUMRIX_LIBMXFPP_MXFPP_H

#include <mxf.h>
#include <mxf_avid.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mxfpp {

class MXFException : public std::exception {
 public:
  explicit MXFException(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& getMessage() const { return m_message; }

 private:
  std::string m_message;
};

// The data model; the Avid and other extensions are loaded into it before
// the first header metadata over it finalises it.
class DataModel {
 public:
  DataModel();
  ~DataModel();
  DataModel(const DataModel&) = delete;
  DataModel& operator=(const DataModel&) = delete;

  ::MXFDataModel* getCDataModel() const { return m_cDataModel; }
  bool isFinalised() const { return m_finalised; }
  void finalise();
  // Loads libMXF's Avid metadictionary sets once (a no-op later).
  void loadAvidExtensions();

 private:
  ::MXFDataModel* m_cDataModel = nullptr;
  bool m_finalised = false;
  bool m_avidLoaded = false;
};

class File;

// A partition pack of a file; the file's partition list owns the C record.
class Partition {
 public:
  explicit Partition(::MXFPartition* c) : m_c(c) {}
  ::MXFPartition* getCPartition() const { return m_c; }

  void setKey(MXFPartitionKind kind, MXFPartitionStatus status) { mxf_set_partition_key(m_c, kind, status); }
  void setVersion(uint16_t major, uint16_t minor);
  void setKagSize(uint32_t kag) { m_c->kagSize = kag; }
  void setOperationalPattern(const mxfUL& op) { m_c->operationalPattern = op; }
  void addEssenceContainer(const mxfUL& label);
  void setIndexSID(uint32_t sid) { m_c->indexSID = sid; }
  void setBodySID(uint32_t sid) { m_c->bodySID = sid; }
  void setBodyOffset(uint64_t offset) { m_c->bodyOffset = offset; }
  uint64_t getThisPartition() const { return m_c->thisPartition; }

  void write(File* file);
  void markHeaderStart(File* file);
  void markHeaderEnd(File* file);
  void markIndexStart(File* file);
  void markIndexEnd(File* file);
  void fillToKag(File* file);

 private:
  ::MXFPartition* m_c;
};

class File {
 public:
  static File* openNew(const std::string& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  ::MXFFile* getCFile() const { return m_cFile; }
  // A new partition after the last, or one copied from another.
  Partition& createPartition();
  Partition& createPartitionFrom(const Partition& source);
  size_t getPartitionCount() const { return m_partitions.size(); }
  Partition& getPartition(size_t index);
  void writePartition(Partition& partition);
  void updatePartitions();
  void writeRIP();

  int64_t tell() const { return mxf_file_tell(m_cFile); }
  void seek(int64_t position, int whence);
  void write(const uint8_t* data, uint32_t size);
  void setMinLLen(uint8_t llen) { mxf_file_set_min_llen(m_cFile, llen); }
  void fillToPosition(uint64_t position);
  // Closes the disk file; false when the last writes failed. Idempotent.
  bool close();

 private:
  explicit File(::MXFFile* cFile);
  ::MXFFile* m_cFile;
  ::MXFFilePartitions* m_cPartitions = nullptr;
  std::vector<std::unique_ptr<Partition>> m_partitions;
};

class HeaderMetadata;

// The object over one set of a header metadata; the header owns both.
class MetadataSet {
 public:
  MetadataSet(HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet) : m_headerMetadata(headerMetadata), m_cSet(cSet) {}
  virtual ~MetadataSet() = default;
  MetadataSet(const MetadataSet&) = delete;
  MetadataSet& operator=(const MetadataSet&) = delete;

  ::MXFMetadataSet* getCMetadataSet() const { return m_cSet; }
  HeaderMetadata* getHeaderMetadata() const { return m_headerMetadata; }
  const mxfKey& getKey() const { return *mxf_set_key(m_cSet); }
  const mxfUUID& getInstanceUID() const { return *mxf_set_instance_uid(m_cSet); }
  bool haveItem(const mxfKey& item) const { return mxf_have_item(m_cSet, &item) != 0; }

  void setRawItem(const mxfKey& item, const uint8_t* value, uint16_t size);
  void setUInt8Item(const mxfKey& item, uint8_t value);
  void setUInt16Item(const mxfKey& item, uint16_t value);
  void setUInt32Item(const mxfKey& item, uint32_t value);
  void setUInt64Item(const mxfKey& item, uint64_t value);
  void setInt32Item(const mxfKey& item, int32_t value);
  void setInt64Item(const mxfKey& item, int64_t value);
  void setBooleanItem(const mxfKey& item, bool value);
  void setRationalItem(const mxfKey& item, const mxfRational& value);
  void setTimestampItem(const mxfKey& item, const mxfTimestamp& value);
  void setULItem(const mxfKey& item, const mxfUL& value);
  void setUUIDItem(const mxfKey& item, const mxfUUID& value);
  void setUMIDItem(const mxfKey& item, const mxfUMID& value);
  void setStringItem(const mxfKey& item, const std::string& utf8);
  void setStrongRefItem(const mxfKey& item, const MetadataSet* target);
  void setWeakRefItem(const mxfKey& item, const MetadataSet* target);
  void appendStrongRefArrayItem(const mxfKey& item, const MetadataSet* target);
  void appendULArrayItem(const mxfKey& item, const mxfUL& value);

  uint32_t getUInt32Item(const mxfKey& item) const;
  std::vector<uint8_t> getRawItem(const mxfKey& item) const;

 protected:
  HeaderMetadata* m_headerMetadata;
  ::MXFMetadataSet* m_cSet;
};

// The root object class: every set is at least one.
class InterchangeObject : public MetadataSet {
 public:
  using MetadataSet::MetadataSet;
  // Avid's DataOffset of a wave-audio descriptor (UInt32).
  void setAvidPrivateItem(uint32_t value);
  uint32_t getAvidPrivateItem() const;
};

// Classes whose objects made with the header-only constructor create a new
// set and are owned by the header (make them with new); the second
// constructor wraps an existing set, for factories.
class TaggedValue : public InterchangeObject {
 public:
  explicit TaggedValue(HeaderMetadata* headerMetadata);
  TaggedValue(HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet) : InterchangeObject(headerMetadata, cSet) {}
  void setName(const std::string& utf8) { setStringItem(g_TaggedValue_Name_item_key, utf8); }
};

class WaveAudioDescriptor : public InterchangeObject {
 public:
  explicit WaveAudioDescriptor(HeaderMetadata* headerMetadata);
  WaveAudioDescriptor(HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet) : InterchangeObject(headerMetadata, cSet) {}
};

class MetadataSetFactory {
 public:
  virtual ~MetadataSetFactory() = default;
  virtual MetadataSet* create(HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet) = 0;
};

template <class T>
class MetadataSetFactoryT : public MetadataSetFactory {
 public:
  MetadataSet* create(HeaderMetadata* headerMetadata, ::MXFMetadataSet* cSet) override {
    return new T(headerMetadata, cSet);
  }
};

class HeaderMetadata {
 public:
  // Finalises the data model when that is not yet done.
  explicit HeaderMetadata(DataModel* dataModel);
  virtual ~HeaderMetadata();
  HeaderMetadata(const HeaderMetadata&) = delete;
  HeaderMetadata& operator=(const HeaderMetadata&) = delete;

  ::MXFHeaderMetadata* getCHeaderMetadata() const { return m_cHeaderMetadata; }
  DataModel* getDataModel() const { return m_dataModel; }

  // Replaces the factory of that key; the header owns the factory.
  void registerObjectFactory(const mxfKey& setKey, MetadataSetFactory* factory);
  // A new set of that key wrapped in its object.
  MetadataSet* createSet(const mxfKey& setKey);
  // A new set with no object yet (for a constructor that then add()s).
  ::MXFMetadataSet* createCSet(const mxfKey& setKey);
  // The object of a set of this header (made on first use): the factory of
  // the set's own key, else of the nearest registered class it derives from,
  // else a plain InterchangeObject.
  MetadataSet* wrap(::MXFMetadataSet* cSet);
  // Takes ownership of an object made over one of this header's sets.
  void add(MetadataSet* object);
  std::vector<MetadataSet*> findSets(const mxfKey& setKey);
  // A copy of a set of any header, made in this one (new InstanceUID,
  // references kept), wrapped by this header's factories.
  MetadataSet* cloneSet(const MetadataSet* source);
  // Writes another header's set with this header's sets while linked; its
  // own header keeps it. Whatever is still linked is given back when this
  // header is destroyed, never freed by it.
  void linkSet(MetadataSet* borrowed);
  void unlinkSet(MetadataSet* borrowed);
  size_t getLinkedSetCount() const { return m_linked.size(); }

  virtual void write(File* file, Partition* partition, uint32_t padding);

 protected:
  DataModel* m_dataModel;
  ::MXFHeaderMetadata* m_cHeaderMetadata = nullptr;
  std::map<std::vector<uint8_t>, std::unique_ptr<MetadataSetFactory>> m_factories;
  std::vector<std::pair<std::vector<uint8_t>, MetadataSetFactory*>> m_factoryOrder;
  std::map<::MXFMetadataSet*, std::unique_ptr<MetadataSet>> m_objects;
  std::vector<::MXFMetadataSet*> m_linked;
};

// Header metadata for Avid files: the data model gets the metadictionary's
// sets before the header exists.
class AvidHeaderMetadata : public HeaderMetadata {
 public:
  explicit AvidHeaderMetadata(DataModel* dataModel);
};

class IndexTableSegment {
 public:
  IndexTableSegment();
  ~IndexTableSegment();
  IndexTableSegment(const IndexTableSegment&) = delete;
  IndexTableSegment& operator=(const IndexTableSegment&) = delete;

  ::MXFIndexTableSegment* getCIndexTableSegment() const { return m_c; }
  void setIndexEditRate(const mxfRational& rate) { m_c->indexEditRate = rate; }
  void setIndexStartPosition(int64_t position) { m_c->indexStartPosition = position; }
  void setIndexDuration(int64_t duration) { m_c->indexDuration = duration; }
  void setEditUnitByteCount(uint32_t count) { m_c->editUnitByteCount = count; }
  void setIndexSID(uint32_t sid) { m_c->indexSID = sid; }
  void setBodySID(uint32_t sid) { m_c->bodySID = sid; }
  void setSliceCount(uint8_t count) { m_c->sliceCount = count; }
  void appendDeltaEntry(int8_t posTableIndex, uint8_t slice, uint32_t elementData);
  // The segment's set with room for nIndex entries, then each entry.
  void writeHeader(File* file, uint32_t nIndex);
  void writeIndexEntry(File* file, const MXFIndexEntry& entry);

 private:
  ::MXFIndexTableSegment* m_c = nullptr;
};

}  // namespace mxfpp

#endif
