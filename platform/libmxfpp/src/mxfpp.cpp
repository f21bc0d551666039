// The C++ layer over the MXF write library (see mxfpp.h).
#include "mxfpp.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>

namespace mxfpp {

// Wraps a C library for writing MXF files in C++ objects that own its handles and turn a failed
// call into an exception. A data model is finalised when the first header is built on it, so
// extensions have to be loaded before that. The header then creates, clones or borrows C metadata
// sets and keeps one C++ wrapper for each set it has been asked for, picked through registered
// factories. A file owns the partition list, and partitions record header and index extents from
// the file's current position, so calls must follow the order of the bytes on disk.
#define MXFPP_CHECK(cond)                                                        \
  do {                                                                           \
    if (!(cond)) throw MXFException("%s failed, in %s:%d", #cond, __FILE__, __LINE__); \
  } while (0)

// The text is cut to 511 characters plus the terminating zero, so a long path or condition
// shortens the message and cannot overrun the buffer.
MXFException::MXFException(const char* format, ...)
{
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_message = text;
}

// Copies the 16 octets into a vector because a vector has the ordering and equality that the
// factory map and the factory order list compare by.
static std::vector<uint8_t> keyBytes(const mxfKey& key) { return std::vector<uint8_t>(key.octet, key.octet + 16); }

// ------------------------------------------------------------------------

DataModel::DataModel() { MXFPP_CHECK(mxf_load_data_model(&m_cDataModel)); }

DataModel::~DataModel() { mxf_free_data_model(&m_cDataModel); }

// May be called repeatedly: each header built on the model calls it, and only the first call
// reaches the library. The flag is set after the check, so a failed call leaves the model marked
// as not finalised.
void DataModel::finalise()
{
  if (m_finalised) return;
  MXFPP_CHECK(mxf_finalise_data_model(m_cDataModel));
  m_finalised = true;
}

void DataModel::loadAvidExtensions()
{
  // This test comes before the finalised test, so a second Avid header on the same model passes
  // even though the first one has finalised it. A model finalised without the extensions throws
  // below.
  if (m_avidLoaded) return;
  if (m_finalised || !mxf_avid_load_extensions(m_cDataModel))
    throw MXFException("mxf_avid_load_extensions(dataModel->getCDataModel())");
  m_avidLoaded = true;
}

// ------------------------------------------------------------------------

void Partition::setVersion(uint16_t major, uint16_t minor)
{
  m_c->majorVersion = major;
  m_c->minorVersion = minor;
}

void Partition::addEssenceContainer(const mxfUL& label) { MXFPP_CHECK(mxf_append_partition_esscont_label(m_c, &label)); }

// The start and end marks measure by file position, so each pair must closely surround the bytes
// it counts, with nothing unrelated written in between. HeaderMetadata::write shows the order for
// the header pair.
void Partition::markHeaderStart(File* file) { MXFPP_CHECK(mxf_mark_header_start(file->getCFile(), m_c)); }
void Partition::markHeaderEnd(File* file) { MXFPP_CHECK(mxf_mark_header_end(file->getCFile(), m_c)); }
void Partition::markIndexStart(File* file) { MXFPP_CHECK(mxf_mark_index_start(file->getCFile(), m_c)); }
void Partition::markIndexEnd(File* file) { MXFPP_CHECK(mxf_mark_index_end(file->getCFile(), m_c)); }
void Partition::fillToKag(File* file) { MXFPP_CHECK(mxf_fill_to_kag(file->getCFile(), m_c)); }

// ------------------------------------------------------------------------

File::File(::MXFFile* cFile) : m_cFile(cFile)
{
  if (!mxf_create_file_partitions(&m_cPartitions)) {
    // A constructor that throws never gets its destructor run, so the handle taken over from the
    // caller has to be closed here or it would leak.
    mxf_file_close(&m_cFile);
    throw MXFException("mxf_create_file_partitions failed");
  }
}

File* File::openNew(const std::string& path)
{
  ::MXFFile* cFile = nullptr;
  if (!mxf_disk_file_open_new(path.c_str(), &cFile)) throw MXFException("Failed to open '%s' for writing", path.c_str());
  return new File(cFile);
}

File::~File()
{
  // Closing again here covers callers that never called close(). The result is dropped, so a
  // caller who needs to know whether closing worked must call close() first.
  close();
  mxf_free_file_partitions(&m_cPartitions);
}

bool File::close() { return mxf_file_close(&m_cFile) != 0; }

Partition& File::createPartition()
{
  ::MXFPartition* p = nullptr;
  MXFPP_CHECK(mxf_append_new_partition(m_cPartitions, &p));
  // The vector holds pointers, so the reference returned stays valid when later partitions make
  // the vector grow. The wrappers stand in creation order, which is the index getPartition()
  // takes.
  m_partitions.emplace_back(new Partition(p));
  return *m_partitions.back();
}

Partition& File::createPartitionFrom(const Partition& source)
{
  ::MXFPartition* p = nullptr;
  MXFPP_CHECK(mxf_append_new_from_partition(m_cPartitions, source.getCPartition(), &p));
  m_partitions.emplace_back(new Partition(p));
  return *m_partitions.back();
}

Partition& File::getPartition(size_t index)
{
  if (index >= m_partitions.size()) throw MXFException("No partition %zu", index);
  return *m_partitions[index];
}

void Partition::write(File* file)
{
  file->writePartition(*this);
}

void File::writePartition(Partition& partition)
{
  // PreviousPartition comes from this file's list, which holds the partition.
  MXFPP_CHECK(m_cFile && mxf_write_partition(m_cFile, m_cPartitions, partition.getCPartition()));
}

void File::updatePartitions() { MXFPP_CHECK(m_cFile && mxf_update_partitions(m_cFile, m_cPartitions)); }
void File::writeRIP() { MXFPP_CHECK(m_cFile && mxf_write_rip(m_cFile, m_cPartitions)); }
void File::seek(int64_t position, int whence) { MXFPP_CHECK(m_cFile && mxf_file_seek(m_cFile, position, whence)); }
// A short write counts as a failure: if 4096 bytes are asked for and 4000 are taken, this throws,
// and the 4000 bytes stay in the file.
void File::write(const uint8_t* data, uint32_t size) { MXFPP_CHECK(m_cFile && mxf_file_write(m_cFile, data, size) == size); }
void File::fillToPosition(uint64_t position) { MXFPP_CHECK(m_cFile && mxf_fill_to_position(m_cFile, position)); }

// ------------------------------------------------------------------------

void MetadataSet::setRawItem(const mxfKey& item, const uint8_t* value, uint16_t size)
{
  MXFPP_CHECK(mxf_set_item(m_cSet, &item, value, size));
}
void MetadataSet::setUInt8Item(const mxfKey& item, uint8_t value) { MXFPP_CHECK(mxf_set_uint8_item(m_cSet, &item, value)); }
void MetadataSet::setUInt16Item(const mxfKey& item, uint16_t value) { MXFPP_CHECK(mxf_set_uint16_item(m_cSet, &item, value)); }
void MetadataSet::setUInt32Item(const mxfKey& item, uint32_t value) { MXFPP_CHECK(mxf_set_uint32_item(m_cSet, &item, value)); }
void MetadataSet::setUInt64Item(const mxfKey& item, uint64_t value) { MXFPP_CHECK(mxf_set_uint64_item(m_cSet, &item, value)); }
void MetadataSet::setInt32Item(const mxfKey& item, int32_t value) { MXFPP_CHECK(mxf_set_int32_item(m_cSet, &item, value)); }
void MetadataSet::setInt64Item(const mxfKey& item, int64_t value) { MXFPP_CHECK(mxf_set_int64_item(m_cSet, &item, value)); }
void MetadataSet::setBooleanItem(const mxfKey& item, bool value) { MXFPP_CHECK(mxf_set_boolean_item(m_cSet, &item, value)); }
void MetadataSet::setRationalItem(const mxfKey& item, const mxfRational& value)
{
  MXFPP_CHECK(mxf_set_rational_item(m_cSet, &item, &value));
}
void MetadataSet::setTimestampItem(const mxfKey& item, const mxfTimestamp& value)
{
  MXFPP_CHECK(mxf_set_timestamp_item(m_cSet, &item, &value));
}
void MetadataSet::setULItem(const mxfKey& item, const mxfUL& value) { MXFPP_CHECK(mxf_set_ul_item(m_cSet, &item, &value)); }
void MetadataSet::setUUIDItem(const mxfKey& item, const mxfUUID& value) { MXFPP_CHECK(mxf_set_uuid_item(m_cSet, &item, &value)); }
void MetadataSet::setUMIDItem(const mxfKey& item, const mxfUMID& value) { MXFPP_CHECK(mxf_set_umid_item(m_cSet, &item, &value)); }
void MetadataSet::setStringItem(const mxfKey& item, const std::string& utf8)
{
  // An empty text keeps its terminating zero: readers refuse empty items.
  MXFPP_CHECK(mxf_set_utf16string_item(m_cSet, &item, utf8.c_str(), utf8.empty() ? 1 : 0));
}
// The null test comes first in the condition, so a null target throws before its set is read. The
// weak reference and array versions below do the same.
void MetadataSet::setStrongRefItem(const mxfKey& item, const MetadataSet* target)
{
  MXFPP_CHECK(target && mxf_set_strongref_item(m_cSet, &item, target->m_cSet));
}
void MetadataSet::setWeakRefItem(const mxfKey& item, const MetadataSet* target)
{
  MXFPP_CHECK(target && mxf_set_weakref_item(m_cSet, &item, target->m_cSet));
}
void MetadataSet::appendStrongRefArrayItem(const mxfKey& item, const MetadataSet* target)
{
  MXFPP_CHECK(target && mxf_add_array_item_strongref(m_cSet, &item, target->m_cSet));
}
void MetadataSet::appendULArrayItem(const mxfKey& item, const mxfUL& value)
{
  MXFPP_CHECK(mxf_add_array_item_ul(m_cSet, &item, &value));
}

uint32_t MetadataSet::getUInt32Item(const mxfKey& item) const
{
  uint32_t v = 0;
  MXFPP_CHECK(mxf_get_uint32_item(m_cSet, &item, &v));
  return v;
}

// Returns a copy, so the bytes stay usable after the item is changed or the header freed. A
// missing item throws, while a present item of length zero gives an empty vector.
std::vector<uint8_t> MetadataSet::getRawItem(const mxfKey& item) const
{
  uint16_t len = 0;
  const uint8_t* v = mxf_get_item(m_cSet, &item, &len);
  MXFPP_CHECK(v);
  return std::vector<uint8_t>(v, v + len);
}

// ------------------------------------------------------------------------

static const mxfKey kInterchangeObjectKey = {
    {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}};

HeaderMetadata::HeaderMetadata(DataModel* dataModel) : m_dataModel(dataModel)
{
  // Must come before the header is created from the model. From here on, Avid extensions can no
  // longer be added to this model.
  dataModel->finalise();
  MXFPP_CHECK(mxf_create_header_metadata(&m_cHeaderMetadata, dataModel->getCDataModel()));
  // Registered first so that wrap() has a fallback for sets that no other factory claims. The
  // header takes ownership of the factory.
  registerObjectFactory(kInterchangeObjectKey, new MetadataSetFactoryT<InterchangeObject>());
}

HeaderMetadata::~HeaderMetadata()
{
  // The wrappers go first, while the C sets they point to still exist. Borrowed sets are then
  // detached, so that freeing the header leaves them to their owner.
  m_objects.clear();
  // Lent sets belong to their own header.
  for (::MXFMetadataSet* s : m_linked) mxf_unlink_set(m_cHeaderMetadata, s);
  mxf_free_header_metadata(&m_cHeaderMetadata);
}

// The copy is made in this header and the source stays where it was, so the source may come from
// another header. Use linkSet() to share the set itself instead.
MetadataSet* HeaderMetadata::cloneSet(const MetadataSet* source)
{
  ::MXFMetadataSet* copy = nullptr;
  MXFPP_CHECK(mxf_clone_set(m_cHeaderMetadata, source->getCMetadataSet(), &copy));
  return wrap(copy);
}

void HeaderMetadata::linkSet(MetadataSet* borrowed)
{
  // The destructor unlinks whatever is in the linked list before freeing the header, so one of its
  // own sets listed there would be detached and no longer freed with it.
  if (borrowed->getHeaderMetadata() == this) throw MXFException("linkSet: the set is already this header's own");
  MXFPP_CHECK(mxf_link_set(m_cHeaderMetadata, borrowed->getCMetadataSet()));
  // Only the C set is remembered, not the wrapper passed in. The lending header must therefore
  // outlive the link, or unlinkSet() must be called before it goes.
  m_linked.push_back(borrowed->getCMetadataSet());
}

// Does nothing when the set is not linked here. The C pointer is read before anything is erased,
// because the wrapper passed in may be the one that the erase below destroys.
void HeaderMetadata::unlinkSet(MetadataSet* borrowed)
{
  ::MXFMetadataSet* c = borrowed->getCMetadataSet();
  for (size_t i = 0; i < m_linked.size(); ++i) {
    if (m_linked[i] != c) continue;
    mxf_unlink_set(m_cHeaderMetadata, c);
    m_linked.erase(m_linked.begin() + long(i));
    m_objects.erase(c);  // a wrapper made here while it was linked
    return;
  }
}

// Takes ownership of the factory. The map owns the factories, and the order list keeps plain
// pointers beside it for the subclass search. Registering a key again replaces the factory but
// keeps its place: after A, B and a new A, the order is still A, B. The list entry is changed
// before the old factory is deleted, so it is not left pointing at it.
void HeaderMetadata::registerObjectFactory(const mxfKey& setKey, MetadataSetFactory* factory)
{
  const std::vector<uint8_t> k = keyBytes(setKey);
  for (auto& entry : m_factoryOrder)
    if (entry.first == k) entry.second = factory;
  auto it = m_factories.find(k);
  if (it == m_factories.end()) m_factoryOrder.emplace_back(k, factory);
  m_factories[k].reset(factory);
}

::MXFMetadataSet* HeaderMetadata::createCSet(const mxfKey& setKey)
{
  ::MXFMetadataSet* cSet = nullptr;
  MXFPP_CHECK(mxf_create_set(m_cHeaderMetadata, &setKey, &cSet));
  return cSet;
}

MetadataSet* HeaderMetadata::createSet(const mxfKey& setKey) { return wrap(createCSet(setKey)); }

void InterchangeObject::setAvidPrivateItem(uint32_t value)
{
  setUInt32Item(g_WaveAudioDescriptor_AvidDataOffset_item_key, value);
}

uint32_t InterchangeObject::getAvidPrivateItem() const { return getUInt32Item(g_WaveAudioDescriptor_AvidDataOffset_item_key); }

// Creates the C set first, then hands this object to the header, which deletes it later. Such an
// object must therefore be made with new and not deleted by the caller.
TaggedValue::TaggedValue(HeaderMetadata* headerMetadata)
    : InterchangeObject(headerMetadata, headerMetadata->createCSet(g_TaggedValue_set_key))
{
  headerMetadata->add(this);
}

WaveAudioDescriptor::WaveAudioDescriptor(HeaderMetadata* headerMetadata)
    : InterchangeObject(headerMetadata, headerMetadata->createCSet(g_WaveAudioDescriptor_set_key))
{
  headerMetadata->add(this);
}

MetadataSet* HeaderMetadata::wrap(::MXFMetadataSet* cSet)
{
  // One C set has one wrapper, so repeated lookups return the same pointer and a more specific
  // object registered through add() is found again.
  auto found = m_objects.find(cSet);
  if (found != m_objects.end()) return found->second.get();
  MetadataSetFactory* factory = nullptr;
  auto own = m_factories.find(keyBytes(*mxf_set_key(cSet)));
  if (own != m_factories.end()) {
    factory = own->second.get();
  } else {
    // A registered class the set derives from (first registered first),
    // else the root's factory.
    const std::vector<uint8_t> root = keyBytes(kInterchangeObjectKey);
    // The first match wins, not the closest one. If a base class is registered before a class
    // derived from it, sets below both get the base's factory, so register the more derived class
    // first.
    for (const auto& entry : m_factoryOrder) {
      // The root was registered first, in the constructor, so without this skip it would win over
      // the more specific classes.
      if (entry.first == root) continue;
      mxfKey k;
      std::copy(entry.first.begin(), entry.first.end(), k.octet);
      if (mxf_set_is_subclass_of(cSet, &k)) {
        factory = entry.second;
        break;
      }
    }
    if (!factory) factory = m_factories[root].get();
  }
  MetadataSet* object = factory->create(this, cSet);
  m_objects[cSet].reset(object);
  return object;
}

// Takes ownership. A different wrapper already held for the same set is deleted, so pointers to it
// become invalid.
void HeaderMetadata::add(MetadataSet* object) { m_objects[object->getCMetadataSet()].reset(object); }

std::vector<MetadataSet*> HeaderMetadata::findSets(const mxfKey& setKey)
{
  std::vector<MetadataSet*> out;
  const size_t n = mxf_get_num_sets(m_cHeaderMetadata);
  for (size_t i = 0; i < n; ++i) {
    ::MXFMetadataSet* s = mxf_get_set(m_cHeaderMetadata, i);
    // Compares the exact key, so sets of derived classes are not returned. Wrappers are made only
    // for the matches, and they belong to the header, not the caller.
    if (mxf_equals_key(mxf_set_key(s), &setKey)) out.push_back(wrap(s));
  }
  return out;
}

void HeaderMetadata::write(File* file, Partition* partition, uint32_t padding)
{
  partition->markHeaderStart(file);
  MXFPP_CHECK(mxf_write_header_metadata(file->getCFile(), m_cHeaderMetadata));
  // The padding counts from the end of the metadata: if that is at 5000 and 8192 is asked for, the
  // fill runs to 13192. Alignment to the partition's grid follows, and the end mark comes last so
  // that both fills count as header bytes.
  if (padding) MXFPP_CHECK(mxf_fill_to_position(file->getCFile(), (uint64_t)file->tell() + padding));
  partition->fillToKag(file);
  partition->markHeaderEnd(file);
}

// The comma expression loads the extensions before the base constructor runs, because that
// constructor finalises the model. Loading them in the body here would be too late and would
// throw.
AvidHeaderMetadata::AvidHeaderMetadata(DataModel* dataModel) : HeaderMetadata((dataModel->loadAvidExtensions(), dataModel)) {}

// ------------------------------------------------------------------------

IndexTableSegment::IndexTableSegment() { MXFPP_CHECK(mxf_create_index_table_segment(&m_c)); }
IndexTableSegment::~IndexTableSegment() { mxf_free_index_table_segment(&m_c); }

void IndexTableSegment::appendDeltaEntry(int8_t posTableIndex, uint8_t slice, uint32_t elementData)
{
  MXFPP_CHECK(mxf_add_delta_entry(m_c, posTableIndex, slice, elementData));
}

// The entry count is given before any entry is written, so the caller must follow with exactly
// that many writeIndexEntry() calls.
void IndexTableSegment::writeHeader(File* file, uint32_t nIndex)
{
  MXFPP_CHECK(mxf_write_index_table_segment_header(file->getCFile(), m_c, nIndex));
}

// Writes the entry straight to the file without storing it in the segment, so a long index need
// not be held in this object, and the order of calls is the order on disk.
void IndexTableSegment::writeIndexEntry(File* file, const MXFIndexEntry& entry)
{
  MXFPP_CHECK(mxf_write_index_entry(file->getCFile(), &entry));
}

}  // namespace mxfpp
