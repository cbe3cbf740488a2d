// One extended statistics record built from the host's own figures, for
// XpUploadClient.ReportUploadData. Each property names the record member it becomes.
namespace Xpupload
{
    /// <summary>
    /// A statistics record the host sends about an event of its own
    /// (<see cref="XpUploadClient.ReportUploadData"/>). Unset properties are sent as 0,
    /// false and "".
    /// </summary>
    public sealed class UploadReport
    {
        /// <summary>The host's event kind ("t_action"); the library's own records use 2 and 4.</summary>
        public uint Action { get; set; }

        /// <summary>The user's number ("t_uin").</summary>
        public ulong Uin { get; set; }

        /// <summary>Usually the file's SHA-1 in 40 hex digits ("t_file_sha").</summary>
        public string FileSha { get; set; }

        /// <summary>The upload server's address as the service named it ("t_server_ip").</summary>
        public string ServerIp { get; set; }

        /// <summary>The upload type flag of the service ("t_flag": 1 when true, else 0).</summary>
        public bool Flag { get; set; }

        /// <summary>The host's control packet delay in milliseconds ("t_ctl_packet_delay").</summary>
        public uint CtlPacketDelay { get; set; }

        /// <summary>The host's compression delay in milliseconds ("t_compressed_delay").</summary>
        public uint CompressedDelay { get; set; }

        /// <summary>The host's acknowledgement delay in milliseconds ("t_ack_packet_delay").</summary>
        public uint AckPacketDelay { get; set; }

        /// <summary>Whether the upload used several connections ("t_conn_num": 3 when true,
        /// 1 when false).</summary>
        public bool MultiConnection { get; set; }

        /// <summary>The outcome's code ("t_err_code").</summary>
        public int ErrorCode { get; set; }

        /// <summary>The address the event concerns ("t_url").</summary>
        public string Url { get; set; }

        /// <summary>The host's file identifier ("t_file_id").</summary>
        public string FileId { get; set; }

        /// <summary>The file's name ("t_file_name").</summary>
        public string FileName { get; set; }
    }
}
