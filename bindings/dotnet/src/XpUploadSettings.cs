// The library's settings. Each applies to requests and messages prepared after it is set; set
// them from one thread, not while an upload is being created (RateLimit is the exception: any
// thread, any time, running uploads included). The library has no getters for most of them:
// a property reads back the value last set here.
namespace Xpupload
{
    /// <summary>The library's settings (<see cref="XpUploadClient.Settings"/>). Each applies to
    /// requests and messages prepared after it is set; set them from one thread, not while an
    /// upload is being created (RateLimit is the exception).</summary>
    public sealed class XpUploadSettings
    {
        private string uploadHost = "", reportHost = "", caFile = "";
        private bool english;
        private uint netType;
        private ulong rateLimit;
        private int logLevel = 3;  // the library's default: every line

        /// <summary>"host[:port]" where uploads go; "" means the service's default host.</summary>
        public string UploadHost
        {
            get { return uploadHost; }
            set
            {
                Native.Check("xpupload_set_upload_host",
                             Native.xpupload_set_upload_host(Utf8.Bytes(value)));
                uploadHost = value ?? "";
            }
        }

        /// <summary>"host[:port]" where statistics go; "" means the service's default.</summary>
        public string ReportHost
        {
            get { return reportHost; }
            set
            {
                Native.Check("xpupload_set_report_host",
                             Native.xpupload_set_report_host(Utf8.Bytes(value)));
                reportHost = value ?? "";
            }
        }

        /// <summary>PEM file of trusted CAs; "" means the system's store. Verification is
        /// always on.</summary>
        public string CaFile
        {
            get { return caFile; }
            set
            {
                Native.Check("xpupload_set_ca_file",
                             Native.xpupload_set_ca_file(Utf8.Bytes(value)));
                caFile = value ?? "";
            }
        }

        /// <summary>English instead of Chinese user-visible messages (Chinese is the library's
        /// default).</summary>
        public bool English
        {
            get { return english; }
            set
            {
                Native.Check("xpupload_set_eng_lang",
                             Native.xpupload_set_eng_lang(value ? 1 : 0));
                english = value;
            }
        }

        /// <summary>The service's test upload path; read from the library itself.</summary>
        public bool TestUploadEnv
        {
            get { return Native.xpupload_is_test_upload_env() != 0; }
            set
            {
                Native.Check("xpupload_set_test_upload_env",
                             Native.xpupload_set_test_upload_env(value ? 1 : 0));
            }
        }

        /// <summary>The host's network type (0 unknown, 1 Wi-Fi, 2 Ethernet, 3 mobile), for
        /// statistics.</summary>
        public uint NetType
        {
            get { return netType; }
            set
            {
                Native.Check("xpupload_set_net_type",
                             Native.xpupload_set_net_type(value));
                netType = value;
            }
        }

        /// <summary>Cap of all uploads together in bytes per second; 0 (the default) means
        /// none.</summary>
        public ulong RateLimit
        {
            get { return rateLimit; }
            set
            {
                Native.Check("xpupload_set_upload_rate_limit",
                             Native.xpupload_set_upload_rate_limit(value));
                rateLimit = value;
            }
        }

        /// <summary>HTTP proxy for later requests; credentials only when user is not empty. The
        /// password is never logged. ClearProxy turns it off.</summary>
        public void SetProxy(string host, uint port, string user = "", string password = "")
        {
            Native.Check("xpupload_set_http_proxy", Native.xpupload_set_http_proxy(
                Utf8.Bytes(host), port, Utf8.Bytes(user), Utf8.Bytes(password)));
        }

        /// <summary>The highest level of library log lines that are formatted and raised as
        /// <see cref="XpUploadClient.Log"/>: 0 none, 1 errors, 2 and info, 3 every line (the
        /// default). Lines above it cost nothing. Any thread, any time.</summary>
        /// <exception cref="XpUploadCallException">A level outside 0 to 3.</exception>
        public int LogLevel
        {
            get { return logLevel; }
            set
            {
                Native.Check("xpupload_set_log_level", Native.xpupload_set_log_level(value));
                logLevel = value;
            }
        }

        /// <summary>Turns the proxy off.</summary>
        public void ClearProxy() { SetProxy("", 0); }

        /// <summary>Writes text to uploadSDK.conf in the client's configDir (never read back).</summary>
        public void WriteIpConfig(string text, string extra = "")
        {
            Native.Check("xpupload_set_ip_config",
                         Native.xpupload_set_ip_config(Utf8.Bytes(text), Utf8.Bytes(extra)));
        }
    }
}
