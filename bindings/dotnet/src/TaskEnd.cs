// What the library told about a task's end beside its code (the C interface's task details).
namespace Xpupload
{
    /// <summary>Which check of the server's certificate failed.</summary>
    public enum TlsCheck
    {
        /// <summary>No certificate check failed (or none was made).</summary>
        None = 0,
        /// <summary>No trusted CA signed it (unknown CA, self-signed).</summary>
        Untrusted = 1,
        /// <summary>Outside its validity period (expired or not yet valid).</summary>
        Expired = 2,
        /// <summary>Issued for other names than the host connected to.</summary>
        NameMismatch = 3,
        /// <summary>Verification failed for another reason.</summary>
        Other = 4,
    }

    internal sealed class TaskEnd
    {
        internal TaskEnd(ErrorCode code, TlsCheck tls, string cause, string transportError,
                         string serverMessage, int osError)
        {
            Code = code;
            Tls = tls;
            Cause = cause;
            TransportError = transportError;
            ServerMessage = serverMessage;
            OsError = osError;
        }

        internal ErrorCode Code { get; private set; }
        internal TlsCheck Tls { get; private set; }
        internal string Cause { get; private set; }
        internal string TransportError { get; private set; }
        internal string ServerMessage { get; private set; }
        internal int OsError { get; private set; }
    }
}
