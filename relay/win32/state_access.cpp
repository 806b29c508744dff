/*
 * Decides from Windows owners and access lists whether a folder or link may be used for the
 * relay's state, and builds the access list for the state itself. Accounts are compared as SIDs,
 * which are copied into byte vectors so they outlive the Windows buffers they came from. A lookup
 * that fails gives an empty SID, and an empty SID matches no one, so a failure narrows what is
 * accepted. The two refusal functions return the reason as text, or nothing when they have no
 * objection.
 */
#include "relay/win32/state_access.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {
namespace {

constexpr const char* systemSid = "S-1-5-18";
constexpr const char* administratorsSid = "S-1-5-32-544";
constexpr const char* trustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* creatorOwnerSid = "S-1-3-0";
constexpr const char* ownerRightsSid = "S-1-3-4";

// What lets others remove, rename or replace what a folder holds, or take the folder over.
constexpr DWORD replaceRights =
    DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL | MAXIMUM_ALLOWED;
// What lets others write in the state directory at all.
constexpr DWORD writeRights = replaceRights | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                              FILE_WRITE_ATTRIBUTES | GENERIC_WRITE;

// The length comes from the SID itself, so it is checked for validity first. Null or invalid input
// gives an empty Sid.
Sid copyOf(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return Sid(bytes, bytes + GetLengthSid(sid));
}

PSID pointerTo(const Sid& sid) { return const_cast<PSID>(static_cast<const void*>(sid.data())); }

// The test for empty keeps a failed lookup from matching, and spares EqualSid a pointer to no
// data.
bool same(PSID sid, const Sid& other) {
  return !other.empty() && sid != nullptr && IsValidSid(sid) && EqualSid(sid, pointerTo(other));
}

bool anyOf(PSID sid, const std::vector<Sid>& sids) {
  return std::any_of(sids.begin(), sids.end(), [&](const Sid& each) { return same(sid, each); });
}

// TrustedInstaller is accepted only on the way to the state, since it owns system folders such as
// Program Files. It has no place as owner of the state directory itself.
std::vector<Sid> ownersAllowed(const Trusted& trusted, bool onTheWay) {
  std::vector<Sid> sids{sidOfText(systemSid), sidOfText(administratorsSid), trusted.user};
  if (trusted.account) sids.push_back(*trusted.account);
  if (onTheWay) sids.push_back(sidOfText(trustedInstallerSid));
  return sids;
}

// "SYSTEM, Administrators or WINE\root": the accounts a refusal says it would take.
std::string allowedText(const Trusted& trusted) {
  std::string text = "SYSTEM, Administrators";
  // Named once when the account and the current user are the same.
  if (trusted.account && *trusted.account != trusted.user)
    text += ", " + accountName(*trusted.account);
  return text + " or " + accountName(trusted.user);
}

// The result points into the descriptor and is valid no longer than that is. Null means that there
// is no owner or that it could not be read.
PSID ownerOf(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return nullptr;
  return owner;
}

}  // namespace

Sid sidOfText(const char* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(text, &sid)) return {};
  Sid copy = copyOf(sid);
  LocalFree(sid);
  return copy;
}

// Gives a placeholder instead of failing, as its text goes into messages.
std::string sidText(const Sid& sid) {
  char* text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidA(pointerTo(sid), &text)) return "(no SID)";
  std::string copy = text;
  LocalFree(text);
  return copy;
}

std::string accountName(const Sid& sid) {
  if (sid.empty()) return "(no one)";
  wchar_t name[256], domain[256];
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use{};
  // A SID without a name, such as that of a deleted account, is shown in its S-1- form.
  if (!LookupAccountSidW(nullptr, pointerTo(sid), name, &nameLength, domain, &domainLength, &use))
    return sidText(sid);
  const std::string account = utf8(name);
  // Everyone and the like have no domain; the well-known groups name theirs.
  return domainLength == 0 || domain[0] == L'\0' ? account : utf8(domain) + "\\" + account;
}

Sid currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // Ample for a TOKEN_USER and its SID, which is at most 68 bytes long, so the size need not be
  // asked for first.
  std::vector<unsigned char> buffer(512);
  DWORD length = 0;
  Sid user;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                          &length))
    user = copyOf(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  CloseHandle(token);
  return user;
}

std::optional<Sid> accountNamed(const std::string& name) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD sidLength = static_cast<DWORD>(sid.size());
  wchar_t domain[256];
  DWORD domainLength = 256;
  SID_NAME_USE use{};
  if (!LookupAccountNameW(nullptr, wide(name).c_str(), sid.data(), &sidLength, domain,
                          &domainLength, &use))
    return std::nullopt;
  // Cut to the real length, because Sids are also compared byte for byte as vectors and trailing
  // zeros would make equal accounts differ.
  sid.resize(GetLengthSid(sid.data()));
  return sid;
}

std::optional<std::string> folderRefusal(PSECURITY_DESCRIPTOR descriptor, const Trusted& trusted,
                                         FolderRole role) {
  const bool onTheWay = role == FolderRole::onTheWay;
  const PSID owner = ownerOf(descriptor);
  // The owner is tested before the entries because an owner can rewrite the access list, whatever
  // it says now.
  if (!anyOf(owner, ownersAllowed(trusted, onTheWay)))
    return "belongs to " + (owner ? accountName(copyOf(owner)) : std::string("no one")) +
           ", not to " + allowedText(trusted) + ": another user could change what the relay reads";
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present ||
      acl == nullptr)
    return std::string(
        "has no access list, so anyone may write it: choose a directory only you can write");
  // Creator owner and owner rights stand for the folder's owner, who has just passed the test
  // above, so entries for them add no one new.
  std::vector<Sid> allowed = ownersAllowed(trusted, onTheWay);
  allowed.push_back(sidOfText(creatorOwnerSid));
  allowed.push_back(sidOfText(ownerRightsSid));
  // On the way it matters who can replace or take over a folder. Adding new files there is
  // allowed, as ordinary users may do in many parent folders, but in the state directory any write
  // right counts.
  const DWORD forbidden = onTheWay ? replaceRights : writeRights;
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(acl, index, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries only passed on to what the folder holds grant nothing on the folder itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // Deny entries are not weighed against the allowing ones, so a right that is granted here and
    // denied elsewhere still leads to a refusal.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      continue;
    // Callback entries share this layout up to the SID, so one cast serves both types.
    const auto* allow = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allow->SidStart);
    // Reading is no ground for refusal: an entry counts when it shares at least one bit with the
    // forbidden rights and names someone outside the allowed list.
    if ((allow->Mask & forbidden) == 0 || anyOf(sid, allowed)) continue;
    return "may be written by " + accountName(copyOf(sid)) +
           (onTheWay ? std::string(", who could replace what it holds")
                     : std::string(": choose a directory only you can write"));
  }
  return std::nullopt;
}

std::optional<std::string> linkRefusal(PSECURITY_DESCRIPTOR descriptor, const Trusted& trusted) {
  const PSID owner = ownerOf(descriptor);
  // Narrower than ownersAllowed: neither the service's account nor TrustedInstaller may own a
  // link.
  const std::vector<Sid> owners{sidOfText(systemSid), sidOfText(administratorsSid), trusted.user};
  if (anyOf(owner, owners)) return std::nullopt;
  return "is a junction or symbolic link of " +
         (owner ? accountName(copyOf(owner)) : std::string("no one")) +
         ", not of SYSTEM, Administrators or " + accountName(trusted.user) +
         ": the relay follows no other user's link";
}

// Grants full control to three holders: SYSTEM, Administrators, and the service's account or,
// without one, the current user. Files and folders made inside inherit the entries.
StateSecurity::StateSecurity(const Trusted& trusted)
    : sids_{sidOfText(systemSid), sidOfText(administratorsSid),
            trusted.account ? *trusted.account : trusted.user} {
  // Each entry is the structure without its SidStart placeholder, plus the SID: 12 - 4 + the SID's
  // length. With SIDs of 12, 16 and 32 bytes that is 20 + 24 + 40, and with the 8-byte header 92.
  DWORD size = sizeof(ACL);
  for (const Sid& sid : sids_)
    size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid.size());
  // Rounded up to a multiple of 4, as an access list must be aligned to a DWORD: 92 stays 92,
  // while 93 would become 96.
  acl_.resize((size + 3) & ~DWORD{3});
  InitializeAcl(acl(), static_cast<DWORD>(acl_.size()), ACL_REVISION);
  for (const Sid& sid : sids_)
    AddAccessAllowedAceEx(acl(), ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                          FILE_ALL_ACCESS, pointerTo(sid));
  InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
  // The descriptor keeps a pointer to the list and not a copy, so acl_ must not be resized after
  // this.
  SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE);
  // Protected, so that the parent folder's inheritable entries are not added and the three above
  // stand alone.
  SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

SecurityOf::SecurityOf(HANDLE handle) {
  // Owner and access list come in one block from the system, which the destructor frees with
  // LocalFree. On failure the descriptor is null and error_ keeps the reason.
  const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &descriptor_);
  if (status != ERROR_SUCCESS) {
    descriptor_ = nullptr;
    error_ = status;
  }
}

SecurityOf::~SecurityOf() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

std::string serviceAccountName() {
  // Before the first install the service's own account has no name to find, so TrustedInstaller,
  // another account under NT SERVICE, shows whether the system knows such accounts. If neither
  // resolves, the fallback account is used.
  return accountNamed(serviceAccount) || accountNamed("NT SERVICE\\TrustedInstaller")
             ? serviceAccount
             : fallbackAccount;
}

}  // namespace quillon::relay::win32
